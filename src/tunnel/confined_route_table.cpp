/*
 * Wraps a tunnel's dependencies so that the adapter opener and the route table share one
 * TunnelScope. Opening the adapter records its interface id there, and the wrapped table checks
 * each address, MTU and route it is asked to add against that id before passing the call on. Until
 * an adapter has opened, no interface counts as the tunnel's.
 */
#include "tunnel/confined_route_table.hpp"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "net/ipv4.hpp"

namespace velkar {
namespace {

// What the helper has opened so far: the interface it may configure.
struct TunnelScope {
  // Guards tunnel, which the adapter opener writes and the route table reads.
  std::mutex mutex;
  std::optional<InterfaceId> tunnel;
  // Set before the scope is shared and not changed afterwards, so it is read without the lock.
  std::uint32_t relay = 0;

  bool is_tunnel(InterfaceId id) {
    std::lock_guard lock(mutex);
    return tunnel && *tunnel == id;
  }
};

std::string refused(std::string_view what) { return fmt::format("refused: {} is not the tunnel's own", what); }

class ConfinedRouteTable final : public RouteTable {
 public:
  ConfinedRouteTable(std::shared_ptr<RouteTable> inner, std::shared_ptr<TunnelScope> scope)
      : inner_(std::move(inner)), scope_(std::move(scope)) {}

  std::expected<void, std::string> assign_address(InterfaceId id, std::uint32_t address, std::uint8_t prefix) override {
    if (!scope_->is_tunnel(id)) return std::unexpected(refused(fmt::format("interface {}", id)));
    return inner_->assign_address(id, address, prefix);
  }
  std::expected<void, std::string> set_mtu_and_metric(InterfaceId id, std::uint32_t mtu) override {
    if (!scope_->is_tunnel(id)) return std::unexpected(refused(fmt::format("interface {}", id)));
    return inner_->set_mtu_and_metric(id, mtu);
  }
  std::expected<RouteAdded, std::string> add_route(const RouteRow& row) override {
    if (!scope_->is_tunnel(row.interface_id) && !is_relay_bypass(row)) {
      return std::unexpected(refused(fmt::format("route to {} on interface {}", format_cidr(row.destination),
                                                 row.interface_id)));
    }
    return inner_->add_route(row);
  }
  std::expected<BestRoute, std::string> best_route(std::uint32_t destination) override {
    return inner_->best_route(destination);
  }
  std::expected<bool, std::string> has_route(const RouteRow& row) override { return inner_->has_route(row); }
  std::expected<std::vector<bool>, std::string> has_routes(std::span<const RouteRow> rows) override {
    return inner_->has_routes(rows);
  }
  // The system deletes only routes that carry the program's mark.
  void delete_route(const RouteRow& row) override { inner_->delete_route(row); }

 private:
  bool is_relay_bypass(const RouteRow& row) {
    if (row.destination != Cidr{scope_->relay, 32} || row.metric != kBypassRouteMetric) return false;
    const auto best = inner_->best_route(scope_->relay);
    return best && best->interface_id == row.interface_id && best->next_hop == row.next_hop &&
           !scope_->is_tunnel(best->interface_id);
  }

  std::shared_ptr<RouteTable> inner_;
  std::shared_ptr<TunnelScope> scope_;
};

}  // namespace

TunnelDeps confine_to_own_tunnel(TunnelDeps deps, std::uint32_t relay_address) {
  auto scope = std::make_shared<TunnelScope>();
  scope->relay = relay_address;
  deps.open_adapter = [open = std::move(deps.open_adapter), scope](const std::filesystem::path& library)
      -> std::expected<std::unique_ptr<TunAdapter>, std::string> {
    auto adapter = open(library);
    // A failed open leaves the scope as it was, and the error goes back to the caller unchanged.
    if (adapter) {
      std::lock_guard lock(scope->mutex);
      scope->tunnel = (*adapter)->interface_id();
    }
    return adapter;
  };
  // The table holds the scope rather than a copy of the id, so it may be made before the adapter
  // is opened.
  deps.make_route_table = [make = std::move(deps.make_route_table), scope]() -> std::shared_ptr<RouteTable> {
    return std::make_shared<ConfinedRouteTable>(make(), scope);
  };
  return deps;
}

}  // namespace velkar
