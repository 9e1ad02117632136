#pragma once
// The per-connection registry of routes the program created: whatever happens,
// every route it created is deleted again, newest first, and nothing else is.
//
// Shared by reference count between the tunnel thread and the route learner. All
// access goes through lock(). A holder that fails while holding the lock (an
// exception unwinding through a live Locked, which may leave the registry half
// updated) poisons it: later lock() calls report "route guard lock poisoned" and
// their callers skip their work; the destructor still deletes every recorded
// route. Errors reported as values leave the registry consistent and do not poison.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "net/ipv4.hpp"
#include "tunnel/route_table.hpp"
#include "tunnel/tunnel_recorder.hpp"

namespace velkar {

inline constexpr std::string_view kRouteGuardPoisoned = "route guard lock poisoned";

class RouteGuard {
 public:
  // The registry's contents while the lock is held.
  class Locked {
   public:
    Locked(Locked&&) noexcept;
    Locked& operator=(Locked&&) = delete;
    ~Locked();

    // Creates a tunnel route (on-link, metric 5) unless the destination is already
    // handled. True when this call created a route; a route that existed before is
    // counted but never deleted by the program.
    std::expected<bool, std::string> add_route(const Cidr& destination);
    // Pins the relay to the route in use before the tunnel (metric 1). Nothing is
    // done when that route already leads into the tunnel; a bypass that existed
    // before is left alone.
    std::expected<void, std::string> add_bypass_route(std::uint32_t relay);
    // Deletes every created route, newest first, ignoring failures (thrown ones too).
    void remove_all();

    // The route count shown to the user: the tunnel destinations handled.
    std::size_t size() const;
    const std::set<std::pair<std::uint32_t, std::uint8_t>>& destinations() const;
    const std::vector<RouteRow>& installed() const;
    InterfaceId tunnel_interface() const;

   private:
    friend class RouteGuard;
    explicit Locked(RouteGuard& guard);
    RouteGuard* guard_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // With a recorder, every route is recorded before it is created and forgotten
  // once deleted, so that a run that never deletes it (a crash) leaves a record
  // for the next start; a route already present is neither recorded nor deleted.
  RouteGuard(std::shared_ptr<RouteTable> table, InterfaceId tunnel_interface,
             std::shared_ptr<TunnelRecorder> recorder = nullptr);
  ~RouteGuard();
  RouteGuard(const RouteGuard&) = delete;
  RouteGuard& operator=(const RouteGuard&) = delete;

  // Blocks for the lock; kRouteGuardPoisoned when a previous holder failed.
  std::expected<Locked, std::string> lock();
  bool poisoned() const;

 private:
  void remove_all_locked();
  std::expected<RouteAdded, std::string> create(const RouteRow& row);

  std::shared_ptr<RouteTable> table_;
  std::shared_ptr<TunnelRecorder> recorder_;
  InterfaceId tunnel_interface_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  std::vector<RouteRow> installed_;
  std::set<std::pair<std::uint32_t, std::uint8_t>> destinations_;
};

// Called with the registry's lock held (the one allowed nesting: RouteGuard, then
// the status lock), with the registry's size.
using RouteCountPublisher = std::function<void(std::size_t route_count)>;

// Installs one connection's routes under the registry's lock: the relay bypass,
// then each region subnet in profile order. The first error ends the installation
// (routes already created stay recorded and go when the registry goes); on success
// the route count is published before the lock is released.
std::expected<void, std::string> install_connection_routes(RouteGuard& guard, std::optional<std::uint32_t> relay,
                                                           std::span<const Cidr> region_subnets,
                                                           const RouteCountPublisher& publish_route_count);

}  // namespace velkar
