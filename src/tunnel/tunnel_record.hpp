#pragma once
// What a running tunnel has changed outside the process, written down before it
// changes it: the routes it created and the billed sessions it holds open. A run
// that ends without its clean-up (a crash, a kill, a power loss) leaves the
// record behind, and the next tunnel start undoes what it names.
//
// The text is JSON:
//   {"routes": [{"destination": "198.51.100.1/32", "interface": 3,
//                "metric": 1, "next_hop": "192.0.2.1"}],
//    "sessions": ["s_1f..."]}
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/route_table.hpp"

namespace velkar {

// What one record may hold. A run records its relay bypass, its region routes
// and the game servers it learns, and one session; these bounds lie far above
// that and keep the sweep of any record short. A record beyond them is not
// acted on: it is reported in one warning line like a damaged one, and a run
// that reaches them records no more (see TunnelRecorder).
inline constexpr std::size_t kRecordRouteLimit = 1024;
inline constexpr std::size_t kRecordSessionLimit = 64;

struct TunnelRecord {
  std::vector<std::string> sessions;  // billed sessions no stop has been sent for
  std::vector<RouteRow> routes;       // created and not yet deleted, oldest first
  bool empty() const { return sessions.empty() && routes.empty(); }
};

std::string format_tunnel_record(const TunnelRecord& record);
// Anything but a well-formed record is an error naming what is wrong: a
// destination with host bits set, say, is not a route the program created.
std::expected<TunnelRecord, std::string> parse_tunnel_record(std::string_view text);

}  // namespace velkar
