/*
 * Turns profile JSON into a GameProfile, decides which profile the program runs with, and derives
 * region subnets and the log path from it. Parsing does not look at whether the addresses can be
 * read; that is a separate check. Loading runs both on a candidate file and moves on when either
 * fails, so a broken file leads to the next candidate or the built-in text, not to an error.
 */
#include "game/profile.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json/json_reader.hpp"
#include "platform/os.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

std::expected<RegionProfile, std::string> read_region(const Json& obj) {
  JsonReader r(obj);
  RegionProfile region;
  region.label = r.required<std::string>("label");
  region.probe_ip = r.required<std::string>("probe_ip");
  region.subnets = r.required<std::vector<std::string>>("subnets");
  region.udp_ports = r.required<std::vector<std::string>>("udp_ports");
  // When absent the list is empty, which the route learner takes as no limit on host names.
  // Entries must be in lower case, since they are compared with a lowercased name.
  region.hostname_contains = r.optional<std::vector<std::string>>("hostname_contains", {});
  if (r.failed()) return std::unexpected(r.error());
  return region;
}

std::expected<ExcludeRule, std::string> read_exclude(const Json& obj) {
  // Array items may be of any JSON type, so the type is tested before a reader is built on the
  // item.
  if (!obj.is_object()) return std::unexpected(std::string("always_exclude_subnets: expected objects"));
  JsonReader r(obj);
  ExcludeRule rule;
  rule.cidr = r.required<std::string>("cidr");
  rule.reason = r.required<std::string>("reason");
  if (r.failed()) return std::unexpected(r.error());
  return rule;
}

}  // namespace

std::expected<GameProfile, std::string> parse_game_profile(std::string_view json_text) {
  auto doc = parse_strict_json_object(json_text);
  if (!doc) return std::unexpected(doc.error());
  JsonReader r(*doc);
  GameProfile p;
  p.schema_version = r.required<std::uint32_t>("schema_version");
  p.game_id = r.required<std::string>("game_id");
  p.display_name = r.required<std::string>("display_name");
  p.process_name = r.required<std::string>("process_name");
  p.player_log_rel_path = r.required<std::string>("player_log_rel_path");
  p.recommended_mtu = r.required<std::uint32_t>("recommended_mtu");
  p.max_observed_packet_bytes = r.required<std::uint32_t>("max_observed_packet_bytes");
  const Json* regions = r.object("regions");
  const Json* excludes = r.array("always_exclude_subnets", false);
  // Must stay ahead of the loop, which dereferences regions without a null test. excludes is
  // tested below because its array may be missing.
  if (r.failed()) return std::unexpected(r.error());
  for (const auto& [id, value] : regions->items()) {
    if (!value.is_object()) return std::unexpected(fmt::format("region `{}`: expected an object", id));
    auto region = read_region(value);
    if (!region) return std::unexpected(fmt::format("region `{}`: {}", id, region.error()));
    p.regions.emplace(id, std::move(*region));
  }
  if (excludes) {
    for (const Json& item : *excludes) {
      auto rule = read_exclude(item);
      if (!rule) return std::unexpected(rule.error());
      p.always_exclude_subnets.push_back(std::move(*rule));
    }
  }
  return p;
}

std::expected<void, std::string> check_game_profile(const GameProfile& profile) {
  if (profile.regions.empty()) return std::unexpected(std::string("regions must not be empty"));
  for (const auto& [id, region] : profile.regions) {
    if (!parse_ipv4(region.probe_ip)) {
      return std::unexpected(fmt::format("region `{}`: invalid probe_ip '{}'", id, region.probe_ip));
    }
    for (const auto& subnet : region.subnets) {
      if (auto c = parse_cidr(subnet); !c) return std::unexpected(c.error());
    }
  }
  for (const auto& rule : profile.always_exclude_subnets) {
    // The route learner passes over a cidr it cannot read, so without this check a typing error
    // would silently drop the exclusion.
    if (auto c = parse_cidr(rule.cidr); !c) return std::unexpected(c.error());
  }
  return {};
}

GameProfile load_game_profile(const std::filesystem::path& exe_dir) {
  // The second path is relative, so it depends on the working directory.
  const std::filesystem::path candidates[] = {exe_dir / "profiles" / "rob-run.json",
                                              std::filesystem::path("profiles") / "rob-run.json"};
  for (const auto& path : candidates) {
    if (!os::path_exists(path)) continue;
    auto text = os::read_file(path);
    if (!text) continue;
    auto profile = parse_game_profile(*text);
    if (profile && check_game_profile(*profile)) return std::move(*profile);
  }
  return builtin_profile();
}

std::expected<std::vector<Cidr>, std::string> region_subnets(const GameProfile& profile, std::string_view region_id) {
  auto it = profile.regions.find(std::string(region_id));
  if (it == profile.regions.end()) return std::unexpected(fmt::format("unknown region '{}'", region_id));
  std::vector<Cidr> out;
  for (const auto& subnet : it->second.subnets) {
    auto cidr = parse_cidr(subnet);
    // One unreadable entry fails the whole call, so a caller never gets a partial list.
    if (!cidr) return std::unexpected(cidr.error());
    out.push_back(*cidr);
  }
  return out;
}

std::optional<std::filesystem::path> player_log_path(const GameProfile& profile) {
  auto home = os::user_profile_dir();
  if (!home) return std::nullopt;
  // The profile writes the path with Windows separators; each system joins it with its own.
  std::string rel = profile.player_log_rel_path;
  // On Linux a backslash is an ordinary file name character, so unreplaced the whole text would
  // name a single entry: AppData\LocalLow becomes AppData/LocalLow there. On Windows the text
  // stays as it is; the separator is a wide character there, hence the cast.
  std::replace(rel.begin(), rel.end(), '\\', static_cast<char>(std::filesystem::path::preferred_separator));
  return *home / path_from_utf8(rel);
}

}  // namespace velkar
