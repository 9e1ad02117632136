#include "tunnel/tunnel_run.hpp"

#include <fmt/format.h>

#include "config/keys.hpp"
#include "net/ipv4.hpp"
#include "platform/thread_priority.hpp"
#include "platform/tunnel_waiter.hpp"
#include "tunnel/forwarding_loop.hpp"
#include "tunnel/route_guard.hpp"
#include "tunnel/tunnel_link.hpp"

namespace velkar {
namespace {

// The route learner's thread; stopped and joined before the routes go.
class LearnerThread {
 public:
  LearnerThread() = default;
  LearnerThread(const LearnerThread&) = delete;
  LearnerThread& operator=(const LearnerThread&) = delete;
  ~LearnerThread() { stop_and_join(); }

  void start(RouteLearner learner, const std::function<void(const RouteLearner&)>& body) {
    stop_ = learner.stop;
    stop_wake_ = learner.stop_wake;
    thread_ = std::thread([learner = std::move(learner), body] {
      os::set_current_thread_name("velkar-learner");
      body(learner);
    });
  }
  void stop_and_join() {
    if (stop_) stop_->store(true);
    if (stop_wake_) stop_wake_->signal();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<WakeSignal> stop_wake_;
  std::thread thread_;
};

// Declared in acquisition order, so destruction releases newest first: learner,
// waiter, socket, engine, packet session, route registry, adapter (and library).
struct ConnectionResources {
  std::unique_ptr<TunAdapter> adapter;
  std::shared_ptr<RouteTable> table;
  std::shared_ptr<RouteGuard> routes;
  std::unique_ptr<PacketSession> session;
  std::unique_ptr<wg::Engine> engine;
  std::unique_ptr<RelayLink> relay;
  std::unique_ptr<IdleWaiter> waiter;
  LearnerThread learner;
};

struct Outcome {
  bool user_stop = false;
  std::string failure;  // when not a user stop
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
};

Outcome failed(std::string text) { return Outcome{false, std::move(text), 0, 0}; }

void set_status(TunnelStatus& status, ConnectionState state, std::string_view message) {
  std::lock_guard lock(status.mutex);
  status.state = state;
  status.message = std::string(message);
}

std::expected<std::unique_ptr<wg::Engine>, std::string> create_engine_for(const TunnelStartRequest& request,
                                                                          const TunnelDeps& deps) {
  wg::EngineConfig config;
  config.private_key = request.wg.private_key;
  config.peer_public_key = request.wg.peer_public_key;
  config.preshared_key = request.wg.preshared_key;
  config.persistent_keepalive = request.wg.persistent_keepalive;
  config.local_index = deps.local_index();
  auto engine = deps.make_engine(config);
  wipe_secret(config.private_key);
  if (config.preshared_key) wipe_secret(*config.preshared_key);
  return engine;
}

// Removes what the connection routed, with the learner gone first so it cannot
// add a route behind the removal.
void take_down_routes(ConnectionResources& res) {
  res.learner.stop_and_join();
  if (!res.routes) return;
  if (auto locked = res.routes->lock()) locked->remove_all();
}

// Start steps 3 to 15, then the loop. Every early return leaves `res` holding
// exactly what was acquired; the caller releases it.
Outcome bring_up_and_run(const TunnelStartRequest& request, const TunnelDeps& deps, const TunnelControl& control,
                         const std::shared_ptr<TunnelRecorder>& recorder, ConnectionResources& res) {
  const auto subnets = region_subnets(request.profile, request.region);
  if (!subnets) return failed(subnets.error());
  const L4Filter filter{parse_port_ranges(request.profile.regions.at(request.region).udp_ports),
                        request.enforce_l4_filter};
  const std::uint32_t relay_address = request.wg.endpoint.address;

  auto adapter = deps.open_adapter(request.wintun_path);
  if (!adapter) return failed(adapter.error());
  res.adapter = std::move(*adapter);
  const InterfaceId tunnel_interface = res.adapter->interface_id();

  res.table = deps.make_route_table();
  if (auto ok = res.table->assign_address(tunnel_interface, request.wg.address, request.wg.prefix_len); !ok) {
    return failed(ok.error());
  }
  const std::uint32_t mtu = choose_tunnel_mtu(request.wg.mtu, request.profile.recommended_mtu);
  if (auto ok = res.table->set_mtu_and_metric(tunnel_interface, mtu); !ok) return failed(ok.error());

  res.routes = std::make_shared<RouteGuard>(res.table, tunnel_interface, recorder);
  auto installed = install_connection_routes(*res.routes, relay_address, *subnets, [&](std::size_t count) {
    std::lock_guard lock(request.status->mutex);
    request.status->route_count = count;
  });
  if (!installed) return failed(installed.error());

  auto session = res.adapter->start_packet_session();
  if (!session) return failed(session.error());
  res.session = std::move(*session);

  auto engine = create_engine_for(request, deps);
  if (!engine) return failed(engine.error());
  res.engine = std::move(*engine);

  auto relay = deps.open_relay(request.wg.endpoint);
  if (!relay) return failed(relay.error());
  res.relay = std::move(*relay);

  if (!control.wake) return failed(control.wake_error);
  auto waiter = deps.make_waiter(res.session->wait_handle(), *res.relay, *control.wake);
  if (!waiter) return failed(waiter.error());
  res.waiter = std::move(*waiter);

  // Raised by a learner that failed; the wake cuts the idle wait short.
  const auto learner_failed = std::make_shared<std::atomic<bool>>(false);
  if (auto log_path = deps.player_log_path(request.profile)) {
    auto on_failure = [learner_failed, wake = control.wake] {
      learner_failed->store(true);
      wake->signal();
    };
    // Without a wake of its own the follower still ends, by its short poll.
    auto stop_wake = deps.make_wake();
    res.learner.start(RouteLearner{*log_path, request.profile, request.region, request.status, res.routes,
                                   std::make_shared<std::atomic<bool>>(false), relay_address, on_failure,
                                   stop_wake ? *stop_wake : nullptr},
                      deps.run_learner);
  }

  TunnelLink link{*res.engine, *res.relay, *res.session, filter};
  send_handshake(link, false);
  const auto failback = run_forwarding_loop(LoopContext{link, *res.waiter, request, deps, control, *learner_failed});
  take_down_routes(res);
  if (failback) return failed(*failback);
  return Outcome{true, {}, link.tx_bytes, link.rx_bytes};
}

// The tunnel thread's boundary: an exception must not reach std::terminate,
// which would skip the destructors that remove the routes. Catching it here
// unwinds `resources` first, so the failback starts from a restored system.
Outcome run_connection(const TunnelStartRequest& request, const TunnelDeps& deps, const TunnelControl& control,
                       const std::shared_ptr<TunnelRecorder>& recorder) {
  try {
    ConnectionResources resources;
    return bring_up_and_run(request, deps, control, recorder, resources);
  } catch (...) {
    return failed(std::string(kMessageInternalError));
  }
}

// Before anything of this run: a killed run's bypass route would otherwise
// still steer the relay, and its session still be billed. Without a record
// (none wanted, none claimed, or a failure while sweeping) the tunnel runs on.
// A stop asked for meanwhile ends the sweep at once.
std::shared_ptr<TunnelRecorder> start_record(const TunnelStartRequest& request, const TunnelDeps& deps,
                                             const TunnelControl& control) {
  if (!deps.claim_record) return nullptr;
  const WarningSink warn = deps.warn ? deps.warn : WarningSink([](std::string_view) {});
  try {
    auto store = deps.claim_record();
    if (!store) {
      warn(store.error());
      return nullptr;
    }
    auto recorder = std::make_shared<TunnelRecorder>(std::move(*store), warn);
    recorder->sweep_leftovers(*deps.make_route_table(), request.session ? request.session->api : nullptr,
                              control.stop_flag.get());
    if (request.session) recorder->record_session(request.session->session_id);
    return recorder;
  } catch (...) {
    return nullptr;
  }
}

void report_session_end(const TunnelStartRequest& request, const Outcome& outcome) {
  if (!request.session) return;
  const auto reason = outcome.user_stop ? kReasonUserDisconnect : kReasonFailbackOrError;
  const auto reply =
      request.session->api->stop_session(request.session->session_id, reason, outcome.tx_bytes, outcome.rx_bytes);
  if (!reply) return;
  std::lock_guard lock(request.status->mutex);
  request.status->balance_secs = reply->balance_secs;
}

void set_final_status(TunnelStatus& status, const Outcome& outcome) {
  std::lock_guard lock(status.mutex);
  if (outcome.user_stop) {
    if (status.state == ConnectionState::Failback) return;
    status.state = ConnectionState::Disconnected;
    status.message = std::string(kMessageDisconnected);
  } else {
    status.state = ConnectionState::Failback;
    status.message = outcome.failure;
  }
  status.route_count = 0;
}

}  // namespace

void run_tunnel(const TunnelStartRequest& request, const TunnelDeps& deps, const TunnelControl& control) {
  set_status(*request.status, ConnectionState::Connecting, kMessageConnecting);
  if (request.session) {
    std::lock_guard lock(request.status->mutex);
    request.status->node_label = request.session->node_label;
  }
  auto recorder = start_record(request, deps, control);
  const Outcome outcome = run_connection(request, deps, control, recorder);
  report_session_end(request, outcome);
  if (recorder && request.session) {
    try {
      recorder->forget_session(request.session->session_id);
    } catch (...) {
    }
  }
  // The record is let go before the caller learns of the end, so that its next
  // start finds it free.
  recorder.reset();
  set_final_status(*request.status, outcome);
  control.finished_flag->store(true);
  if (request.on_finished) request.on_finished();
}

TunnelHandle start_tunnel(TunnelStartRequest request, TunnelDeps deps) {
  TunnelControl control;
  if (auto wake = deps.make_wake()) {
    control.wake = std::move(*wake);
  } else {
    control.wake_error = wake.error();
  }
  TunnelHandle handle{control.stop_flag, control.finished_flag, control.wake, {}};
  handle.thread = std::thread([request = std::move(request), deps = std::move(deps), control] {
    os::set_current_thread_name("velkar-tunnel");
    const os::RaisedThreadPriority priority;
    run_tunnel(request, deps, control);
  });
  return handle;
}

void stop_tunnel(TunnelHandle& handle) {
  if (handle.stop_flag) handle.stop_flag->store(true);
  if (handle.wake) handle.wake->signal();
  if (handle.thread.joinable()) handle.thread.join();
}

std::uint32_t make_local_index(std::int64_t unix_nanoseconds, std::uint32_t process_id) {
  const auto clock_part = unix_nanoseconds < 0 ? 1U : static_cast<std::uint32_t>(unix_nanoseconds);
  const std::uint32_t index = clock_part ^ (process_id * 2135587861U);
  return index == 0 ? 1 : index;
}

}  // namespace velkar
