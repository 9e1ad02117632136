/*
 * Lays out the self-check report as a list of lines, from the launch context and facts the caller
 * has already measured; nothing is probed here. The profile, backend and driver lines are always
 * present, while the log and ping lines appear only when their facts do.
 */
#include "app/self_check_report.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "config/settings.hpp"
#include "util/paths.hpp"

namespace velkar {
namespace {

std::vector<std::string> region_lines(const GameProfile& profile) {
  // The profile keeps its regions in a hash map; the report lists them by id.
  std::vector<std::string> ids;
  // Only the ids are copied and sorted; each region is then looked up again in the same map, so
  // at() cannot miss.
  for (const auto& [id, region] : profile.regions) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> lines;
  for (const auto& id : ids) {
    const RegionProfile& r = profile.regions.at(id);
    lines.push_back(fmt::format("  Region [{}] {}: {} subnets (probe {})", id, r.label, r.subnets.size(), r.probe_ip));
  }
  return lines;
}

// Needs facts.log_path to be set, as it is dereferenced here; the caller checks that first.
std::string log_line(const SelfCheckFacts& facts) {
  if (!facts.log_exists) return "Player.log   : Not found at " + path_to_utf8(*facts.log_path);
  // A log that exists but gave no event still reads as found, with "None" in the brackets.
  std::string event = facts.last_event ? "Some(" + format_log_event(*facts.last_event) + ")" : "None";
  return "Player.log   : FOUND (" + event + ")";
}

}  // namespace

std::vector<std::string> self_check_lines(const LaunchContext& ctx, const SelfCheckFacts& facts) {
  const GameProfile& p = ctx.profile;
  std::vector<std::string> lines = {
      "=== Velkar Client v0.4.0 Self-Check ===",
      fmt::format("Game Profile : {} (v{}, MTU {}, L4 filter={})", p.display_name, p.schema_version,
                  p.recommended_mtu, ctx.settings.enforce_l4_filter),
  };
  // region_lines returns a temporary that lives until the loop ends, so its strings can be moved
  // out rather than copied.
  for (auto& line : region_lines(p)) lines.push_back(std::move(line));
  lines.push_back(fmt::format("  Excluded   : {} rules (AWS Mumbai Voice & Tokyo protected)",
                              p.always_exclude_subnets.size()));
  // Without a settings file the API base URL stands in for the path. SET or OFFLINE is worked out
  // from the settings themselves, not from whether a file was found.
  lines.push_back(fmt::format("Backend Cfg  : {} (auth={})",
                              ctx.settings_source ? path_to_utf8(*ctx.settings_source) : ctx.settings.api_base_url,
                              is_backend_configured(ctx.settings) ? "SET" : "OFFLINE"));
  lines.push_back(std::string("Admin Rights : ") + (facts.elevated ? "YES" : "NO (GUI offers 1-click UAC elevation)"));
  const char* found = facts.driver_found ? "FOUND" : "MISSING";
  // The one driver_found flag serves both systems, so the caller must have tested the path that
  // matches facts.windows.
  lines.push_back(facts.windows ? fmt::format("WinTun DLL   : {} ({})", path_to_utf8(ctx.wintun_path), found)
                                : fmt::format("TUN Device   : {} ({})", kTunDevicePath, found));
  lines.push_back(fmt::format("WG Config    : {} (AllowedIPs overridden by rob-run.json split-tunnel)",
                              ctx.default_wg_config ? path_to_utf8(*ctx.default_wg_config)
                                                    : "Not found (optional when Backend velkar.json is set)"));
  if (facts.log_path) lines.push_back(log_line(facts));
  // No probe address means no ping line at all; an address without a round trip prints "None", and
  // a round trip of 41 prints Some("41 ms").
  if (facts.eu_probe) {
    std::string result = facts.eu_rtt_ms ? fmt::format("Some(\"{} ms\")", *facts.eu_rtt_ms) : "None";
    lines.push_back(fmt::format("Live Ping EU : {} -> {}", *facts.eu_probe, result));
  }
  lines.push_back(fmt::format("Working Set  : {:.2f} MB (Target: < 20.00 MB)", facts.working_set_mib));
  return lines;
}

}  // namespace velkar
