#pragma once
// The game profile: the one game the program serves, its server regions and the
// subnets that must never be tunnelled.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/ipv4.hpp"

namespace velkar {

struct RegionProfile {
  std::string label;
  std::string probe_ip;
  std::vector<std::string> subnets;
  std::vector<std::string> udp_ports;
  std::vector<std::string> hostname_contains;
};

struct ExcludeRule {
  std::string cidr;
  std::string reason;
};

struct GameProfile {
  std::uint32_t schema_version = 0;
  std::string game_id;
  std::string display_name;
  std::string process_name;
  std::string player_log_rel_path;
  std::uint32_t recommended_mtu = 0;
  std::uint32_t max_observed_packet_bytes = 0;
  std::unordered_map<std::string, RegionProfile> regions;
  std::vector<ExcludeRule> always_exclude_subnets;
};

// The profile's JSON text as it ships inside the program.
std::string_view builtin_profile_json();
GameProfile builtin_profile();

// Parses a profile document (strict JSON, no acceptance checks).
std::expected<GameProfile, std::string> parse_game_profile(std::string_view json_text);
// The acceptance checks a profile file must pass; the first failure is returned.
std::expected<void, std::string> check_game_profile(const GameProfile& profile);

// exe_dir/profiles/rob-run.json, then profiles/rob-run.json, else the built-in profile.
GameProfile load_game_profile(const std::filesystem::path& exe_dir);

std::expected<std::vector<Cidr>, std::string> region_subnets(const GameProfile& profile, std::string_view region_id);

// %USERPROFILE% (Linux: $USERPROFILE, else $HOME) joined with the relative log path.
std::optional<std::filesystem::path> player_log_path(const GameProfile& profile);

}  // namespace velkar
