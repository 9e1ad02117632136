#include "tunnel/route_guard.hpp"

#include <exception>

#include "net/ipv4.hpp"

namespace velkar {

RouteGuard::RouteGuard(std::shared_ptr<RouteTable> table, InterfaceId tunnel_interface,
                       std::shared_ptr<TunnelRecorder> recorder)
    : table_(std::move(table)), recorder_(std::move(recorder)), tunnel_interface_(tunnel_interface) {}

// Runs even when the lock is poisoned: a failure anywhere must not leave routes behind.
RouteGuard::~RouteGuard() {
  std::lock_guard lock(mutex_);
  remove_all_locked();
}

std::expected<RouteGuard::Locked, std::string> RouteGuard::lock() {
  Locked locked(*this);
  if (poisoned_) {
    return std::unexpected(std::string(kRouteGuardPoisoned));
  }
  return locked;
}

bool RouteGuard::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

void RouteGuard::remove_all_locked() {
  auto rows = std::move(installed_);
  installed_.clear();
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    // A delete that throws is one more ignored failure: letting it out would lose
    // the rows not yet deleted, and from the destructor it would end the process.
    try {
      table_->delete_route(*row);
    } catch (...) {
    }
  }
  destinations_.clear();
  if (!recorder_ || rows.empty()) return;
  try {
    recorder_->forget_routes(rows);
  } catch (...) {
  }
}

// A route is recorded only when it is not there yet: recording one that already
// existed would have the next start delete it after a crash. A lookup that fails
// leaves the route unrecorded for the same reason.
std::expected<RouteAdded, std::string> RouteGuard::create(const RouteRow& row) {
  bool recorded = false;
  if (recorder_) {
    const auto present = table_->has_route(row);
    recorded = present && !*present;
    if (recorded) recorded = recorder_->record_route(row);
  }
  auto added = table_->add_route(row);
  if (recorded && (!added || *added != RouteAdded::Created)) recorder_->forget_routes(std::span(&row, 1));
  return added;
}

RouteGuard::Locked::Locked(RouteGuard& guard)
    : guard_(&guard), lock_(guard.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

RouteGuard::Locked::Locked(Locked&& other) noexcept
    : guard_(other.guard_), lock_(std::move(other.lock_)), exceptions_at_entry_(other.exceptions_at_entry_) {}

// A holder unwinding through an exception may have left the registry half-updated.
RouteGuard::Locked::~Locked() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    guard_->poisoned_ = true;
  }
}

std::expected<bool, std::string> RouteGuard::Locked::add_route(const Cidr& destination) {
  auto key = std::pair{destination.address, destination.prefix};
  if (guard_->destinations_.contains(key)) {
    return false;
  }
  RouteRow row{.kind = RouteKind::Tunnel,
               .interface_id = guard_->tunnel_interface_,
               .destination = destination,
               .next_hop = 0,
               .metric = kTunnelRouteMetric};
  // Room is made first so that a created route is always recorded for deletion.
  guard_->installed_.reserve(guard_->installed_.size() + 1);
  auto added = guard_->create(row);
  if (!added) {
    return std::unexpected(std::move(added.error()));
  }
  bool created = *added == RouteAdded::Created;
  if (created) {
    guard_->installed_.push_back(row);
  }
  guard_->destinations_.insert(key);
  return created;
}

std::expected<void, std::string> RouteGuard::Locked::add_bypass_route(std::uint32_t relay) {
  auto best = guard_->table_->best_route(relay);
  if (!best) {
    return std::unexpected(std::move(best.error()));
  }
  if (best->interface_id == guard_->tunnel_interface_) {
    return {};
  }
  RouteRow row{.kind = RouteKind::Bypass,
               .interface_id = best->interface_id,
               .destination = Cidr{relay, 32},
               .next_hop = best->next_hop,
               .metric = kBypassRouteMetric};
  guard_->installed_.reserve(guard_->installed_.size() + 1);
  auto added = guard_->create(row);
  if (!added) {
    return std::unexpected(std::move(added.error()));
  }
  if (*added == RouteAdded::Created) {
    guard_->installed_.push_back(row);
  }
  return {};
}

void RouteGuard::Locked::remove_all() { guard_->remove_all_locked(); }

std::size_t RouteGuard::Locked::size() const { return guard_->destinations_.size(); }

const std::set<std::pair<std::uint32_t, std::uint8_t>>& RouteGuard::Locked::destinations() const {
  return guard_->destinations_;
}

const std::vector<RouteRow>& RouteGuard::Locked::installed() const { return guard_->installed_; }

InterfaceId RouteGuard::Locked::tunnel_interface() const { return guard_->tunnel_interface_; }

std::expected<void, std::string> install_connection_routes(RouteGuard& guard, std::optional<std::uint32_t> relay,
                                                           std::span<const Cidr> region_subnets,
                                                           const RouteCountPublisher& publish_route_count) {
  auto locked = guard.lock();
  if (!locked) {
    return std::unexpected(std::move(locked.error()));
  }
  if (relay) {
    if (auto bypass = locked->add_bypass_route(*relay); !bypass) {
      return bypass;
    }
  }
  for (const Cidr& subnet : region_subnets) {
    if (auto added = locked->add_route(subnet); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  if (publish_route_count) {
    publish_route_count(locked->size());
  }
  return {};
}

}  // namespace velkar
