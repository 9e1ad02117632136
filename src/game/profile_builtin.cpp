/*
 * Holds the fallback profile as JSON text and turns it into a GameProfile through the same parser
 * that reads profile files. The text is parsed anew on each call to builtin_profile.
 */
#include "game/profile.hpp"

namespace velkar {

std::string_view builtin_profile_json() {
  // In a raw literal backslashes reach the JSON parser as written: the doubled ones in the log
  // path are JSON escapes and parse to single ones. Static storage keeps the returned view valid
  // after the call.
  static constexpr std::string_view kText = R"json({
  "schema_version": 1,
  "game_id": "rob-run",
  "display_name": "ROB RUN",
  "process_name": "ROB RUN.exe",
  "player_log_rel_path": "AppData\\LocalLow\\Kefir\\ROB RUN\\Player.log",
  "recommended_mtu": 1380,
  "max_observed_packet_bytes": 1230,
  "regions": {
    "eu": {
      "label": "Europe (Luxembourg)",
      "probe_ip": "178.107.15.39",
      "subnets": [
        "178.107.10.0/24",
        "178.107.11.0/24",
        "178.107.12.0/24",
        "178.107.15.0/24",
        "34.38.0.0/16"
      ],
      "udp_ports": [
        "36000-36020",
        "36500-36510",
        "36600-36720"
      ],
      "hostname_contains": [
        "-eu-",
        "game-center"
      ]
    },
    "us": {
      "label": "North America (East US)",
      "probe_ip": "178.107.13.212",
      "subnets": [
        "178.107.13.0/24",
        "178.107.14.0/24"
      ],
      "udp_ports": [
        "36500-36510",
        "36600-36720"
      ],
      "hostname_contains": [
        "-us-"
      ]
    }
  },
  "always_exclude_subnets": [
    {
      "cidr": "15.207.0.0/16",
      "reason": "AWS Mumbai EOS Voice Chat signaling (keep direct)"
    },
    {
      "cidr": "43.205.0.0/16",
      "reason": "AWS Mumbai EOS Voice Chat UDP audio (keep direct)"
    },
    {
      "cidr": "178.107.8.0/24",
      "reason": "Gcore Tokyo (do not route via EU/US)"
    },
    {
      "cidr": "178.107.9.0/24",
      "reason": "Gcore Tokyo (do not route via EU/US)"
    }
  ]
}
)json";
  return kText;
}

GameProfile builtin_profile() {
  // Only the parser runs here, not check_game_profile, so after an edit to the text an address
  // that cannot be read would not throw.
  auto profile = parse_game_profile(builtin_profile_json());
  // The text above is fixed; a failure here is a build fault, never a user's.
  if (!profile) throw std::logic_error("embedded rob-run.json must be valid");
  return *profile;
}

}  // namespace velkar
