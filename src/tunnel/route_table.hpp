#pragma once
// The system's IPv4 interface settings and routing table, as the split tunnel
// needs them. Windows: IP Helper; Linux: rtnetlink.
//
// Every error is a finished text naming the system call and its code in decimal:
//   "CreateUnicastIpAddressEntry failed (err {})"      / "RTM_NEWADDR failed (err {})"
//   "SetIpInterfaceEntry(MTU={}) failed (err {})"       / "RTM_NEWLINK(MTU={}) failed (err {})"
//   "CreateIpForwardEntry2 for {} failed (err {})"      / "RTM_NEWROUTE for {} failed (err {})"
//   "CreateIpForwardEntry2 bypass {}/32 failed (err {})"/ "RTM_NEWROUTE bypass {}/32 failed (err {})"
//   "GetBestRoute2 for relay {} failed (err {})"        / "RTM_GETROUTE for relay {} failed (err {})"
// (see route_error_text below), plus a text naming the missing entry point when
// the system lacks one (Wine lacks several IP Helper functions).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/ipv4.hpp"
#include "tunnel/tun_adapter.hpp"

namespace velkar {

inline constexpr std::uint32_t kTunnelInterfaceMetric = 5;
inline constexpr std::uint32_t kTunnelRouteMetric = 5;
inline constexpr std::uint32_t kBypassRouteMetric = 1;
inline constexpr std::uint32_t kLowestTunnelMtu = 1280;

enum class RouteKind : std::uint8_t { Tunnel, Bypass };

// One route as created, kept whole so that exactly it can be deleted again.
struct RouteRow {
  RouteKind kind = RouteKind::Tunnel;
  InterfaceId interface_id = 0;
  Cidr destination;                // host byte order, host bits cleared
  std::uint32_t next_hop = 0;      // 0.0.0.0: on-link
  std::uint32_t metric = kTunnelRouteMetric;
  bool operator==(const RouteRow&) const = default;
};

enum class RouteAdded : std::uint8_t { Created, AlreadyExisted };

// The route the system would use now for a destination.
struct BestRoute {
  InterfaceId interface_id = 0;
  std::uint32_t next_hop = 0;  // 0.0.0.0: on-link
  bool operator==(const BestRoute&) const = default;
};

class RouteTable {
 public:
  virtual ~RouteTable() = default;

  // "Already exists" counts as success. The address lives as long as the adapter.
  virtual std::expected<void, std::string> assign_address(InterfaceId interface_id, std::uint32_t address,
                                                          std::uint8_t prefix) = 0;
  // MTU, interface metric 5 without automatic metric (Linux: also sets the link
  // up). An interface entry that cannot be read is left alone and counts as success.
  virtual std::expected<void, std::string> set_mtu_and_metric(InterfaceId interface_id, std::uint32_t mtu) = 0;
  // The row's kind only selects the failure text.
  virtual std::expected<RouteAdded, std::string> add_route(const RouteRow& row) = 0;
  virtual std::expected<BestRoute, std::string> best_route(std::uint32_t destination) = 0;
  // True when a route with exactly this destination, interface, next hop and
  // metric is present and the program made it (Linux: it carries the program's
  // routing-protocol mark): one that differs in any of them is someone else's.
  virtual std::expected<bool, std::string> has_route(const RouteRow& row) = 0;
  // has_route for many rows at once, answer i for rows[i]. The default asks row
  // by row; a table that can read itself once (Linux: one dump) does so, which
  // keeps a sweep of a full record short against a large table.
  virtual std::expected<std::vector<bool>, std::string> has_routes(std::span<const RouteRow> rows) {
    std::vector<bool> present;
    present.reserve(rows.size());
    for (const RouteRow& row : rows) {
      auto one = has_route(row);
      if (!one) return std::unexpected(one.error());
      present.push_back(*one);
    }
    return present;
  }
  // Deletes only the program's own route (Linux: the kernel matches the mark too).
  // Failures are ignored by every caller, so none is reported.
  virtual void delete_route(const RouteRow& row) = 0;
};

// A route's identity as both systems see it; the kind is the program's own note.
inline bool same_route(const RouteRow& a, const RouteRow& b) {
  return a.destination == b.destination && a.interface_id == b.interface_id && a.next_hop == b.next_hop &&
         a.metric == b.metric;
}

// MTU = max(1280, min(WireGuard MTU, profile MTU)).
std::uint32_t choose_tunnel_mtu(std::uint32_t wireguard_mtu, std::uint32_t profile_mtu);

// The add-route failure text for a row, with the platform's call name:
// "{call} for {cidr} failed (err {code})" or "{call} bypass {addr}/32 failed (err {code})".
std::string route_error_text(std::string_view call, const RouteRow& row, std::int64_t code);

}  // namespace velkar
