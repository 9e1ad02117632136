#pragma once
// An in-memory route table for tests: records every call, holds the routes that
// "exist in the system", and can fail (or throw, to model a holder that fails
// while holding a lock) at the Nth call.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "net/ipv4.hpp"
#include "tunnel/route_table.hpp"
#include "util/text.hpp"

namespace velkar::test {

class FakeRouteTable : public RouteTable {
 public:
  struct Call {
    // "assign_address", "set_mtu_and_metric", "add_route", "best_route", "has_route", "has_routes",
    // "delete_route"; tests
    // may add their own (a record written, say) to see the order of effects.
    std::string name;
    RouteRow row;  // for add_route, has_route and delete_route
    bool operator==(const Call&) const = default;
  };

  // Routes present in the system, in creation order; pre-existing ones included.
  std::vector<RouteRow> routes;
  std::vector<Call> calls;
  BestRoute best{.interface_id = 2, .next_hop = 0xC0000201};  // 192.0.2.1 on interface 2
  // 1-based number of the call that fails with its error text (or throws).
  std::optional<std::size_t> fail_at_call;
  bool throw_instead = false;

  std::expected<void, std::string> assign_address(InterfaceId, std::uint32_t, std::uint8_t) override {
    if (auto failed = record({"assign_address", {}})) return std::unexpected(*failed);
    return {};
  }
  std::expected<void, std::string> set_mtu_and_metric(InterfaceId, std::uint32_t mtu) override {
    if (auto failed = record({"set_mtu_and_metric", {}})) {
      return std::unexpected(fmt::format("SetIpInterfaceEntry(MTU={}) failed (err 87)", mtu));
    }
    return {};
  }
  std::expected<RouteAdded, std::string> add_route(const RouteRow& row) override {
    if (record({"add_route", row})) return std::unexpected(route_error_text("CreateIpForwardEntry2", row, 87));
    if (find(row) != routes.end()) return RouteAdded::AlreadyExisted;
    routes.push_back(row);
    return RouteAdded::Created;
  }
  std::expected<BestRoute, std::string> best_route(std::uint32_t destination) override {
    if (record({"best_route", {}})) {
      return std::unexpected(fmt::format("GetBestRoute2 for relay {} failed (err 1168)", format_ipv4(destination)));
    }
    return best;
  }
  std::expected<bool, std::string> has_route(const RouteRow& row) override {
    if (record({"has_route", row})) return std::unexpected(std::string("GetIpForwardEntry2 failed (err 87)"));
    return find(row) != routes.end();
  }
  // One call, as a table that reads itself once does it.
  std::expected<std::vector<bool>, std::string> has_routes(std::span<const RouteRow> rows) override {
    if (record({"has_routes", {}})) return std::unexpected(std::string("GetIpForwardTable2 failed (err 87)"));
    std::vector<bool> present;
    for (const RouteRow& row : rows) present.push_back(find(row) != routes.end());
    return present;
  }
  void delete_route(const RouteRow& row) override {
    record({"delete_route", row});
    if (auto found = find(row); found != routes.end()) routes.erase(found);
  }

  std::vector<RouteRow> deletions() const {
    std::vector<RouteRow> rows;
    for (const Call& call : calls) {
      if (call.name == "delete_route") rows.push_back(call.row);
    }
    return rows;
  }

 private:
  // A route's identity, as both systems see it: destination, interface, next hop, metric.
  std::vector<RouteRow>::iterator find(const RouteRow& row) {
    return std::find_if(routes.begin(), routes.end(), [&](const RouteRow& r) { return same_route(r, row); });
  }
  std::optional<std::string> record(Call call) {
    calls.push_back(std::move(call));
    if (fail_at_call != calls.size()) return std::nullopt;
    if (throw_instead) throw std::runtime_error("fake route table failure");
    return std::string("failed");
  }
};

}  // namespace velkar::test
