/*
 * Collects facts about the system, the player log and the network into one record, which
 * self_check_lines turns into the lines to print. A fact that cannot be had leaves its field at
 * the default and the rest are still gathered, and the mode returns 0 whatever was found.
 */
#include "app/console.hpp"
#include "app/modes.hpp"
#include "app/self_check_report.hpp"
#include "game/log_follower.hpp"
#include "net/ipv4.hpp"
#include "platform/icmp.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

constexpr std::uint32_t kLivePingTimeoutMs = 1000;

SelfCheckFacts measure(const LaunchContext& ctx) {
  SelfCheckFacts facts;
  facts.windows = os::is_windows();
  facts.elevated = os::is_elevated();
  facts.driver_found = os::path_exists(facts.windows ? ctx.wintun_path : std::filesystem::path(kTunDevicePath));
  facts.log_path = player_log_path(ctx.profile);
  if (facts.log_path && os::path_exists(*facts.log_path)) {
    facts.log_exists = true;
    facts.last_event = last_event_in_log(*facts.log_path);
  }
  if (auto eu = ctx.profile.regions.find("eu"); eu != ctx.profile.regions.end()) {
    // Both eu fields are set only for an address that parses, so a round-trip time has its address
    // beside it.
    if (auto address = parse_ipv4(eu->second.probe_ip)) {
      facts.eu_probe = eu->second.probe_ip;
      facts.eu_rtt_ms = os::icmp_echo(*address, kLivePingTimeoutMs);
    }
  }
  facts.working_set_mib = os::working_set_mib();
  return facts;
}

}  // namespace

int run_check_mode(const LaunchContext& ctx, const Words&) {
  for (const auto& line : self_check_lines(ctx, measure(ctx))) print_line(line);
  return 0;
}

}  // namespace velkar
