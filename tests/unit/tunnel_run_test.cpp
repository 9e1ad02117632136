#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <new>
#include <system_error>
#include <thread>

#include "support/scoped_env.hpp"
#include "tunnel/tunnel_record.hpp"
#include "tunnel_fakes.hpp"

namespace velkar::testing {
namespace {

const nanoseconds kStart = 1000s;  // World's clock origin

std::vector<std::string> without_engine_index(std::vector<std::string> log) {
  std::erase_if(log, [](const std::string& e) { return e.starts_with("engine index"); });
  return log;
}

struct StartFailure {
  std::string name;
  std::string fail_step;
  int fail_route_call;
  std::string region;
  std::string text;
  std::vector<std::string> log;  // acquisition and release, then the stop report
};

// Every start failure releases exactly what was acquired, newest first, leaves
// no route behind, reports Failback with the failure text and ends the billed
// session with failback_or_error and zero counters.
TEST(TunnelRun, StartFailuresUnwindInReverseOrder) {
  const std::string stop = "stop_session sess-1 failback_or_error 0 0";
  const std::vector<std::string> up_to_routes{"adapter open", "address", "mtu 1380", "route+ 198.51.100.1/32",
                                              "route+ 203.0.113.0/24", "route+ 192.0.2.0/25"};
  const std::vector<std::string> routes_down{"route- 192.0.2.0/25", "route- 203.0.113.0/24",
                                             "route- 198.51.100.1/32", "adapter close"};
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const std::vector<StartFailure> cases{
      {"unknown region", "", 0, "xx", "unknown region 'xx'", {stop}},
      {"adapter", "adapter", 0, "eu", "adapter failed", {stop}},
      {"address", "address", 0, "eu", "address failed", {"adapter open", "adapter close", stop}},
      {"mtu", "mtu", 0, "eu", "mtu failed", {"adapter open", "address", "adapter close", stop}},
      {"bypass route",
       "",
       1,
       "eu",
       "route 198.51.100.1/32 failed",
       {"adapter open", "address", "mtu 1380", "adapter close", stop}},
      {"second region route",
       "",
       3,
       "eu",
       "route 192.0.2.0/25 failed",
       {"adapter open", "address", "mtu 1380", "route+ 198.51.100.1/32", "route+ 203.0.113.0/24",
        "route- 203.0.113.0/24", "route- 198.51.100.1/32", "adapter close", stop}},
      {"session", "session", 0, "eu", "session failed", join({up_to_routes, routes_down, {stop}})},
      {"engine",
       "engine",
       0,
       "eu",
       "engine failed",
       join({up_to_routes, {"session start", "session end"}, routes_down, {stop}})},
      {"socket",
       "socket",
       0,
       "eu",
       "socket failed",
       join({up_to_routes, {"session start", "engine create", "engine drop", "session end"}, routes_down, {stop}})},
      {"waiter",
       "waiter",
       0,
       "eu",
       "waiter failed",
       join({up_to_routes,
             {"session start", "engine create", "socket open", "socket close", "engine drop", "session end"},
             routes_down,
             {stop}})},
  };
  for (const auto& c : cases) {
    FakeTunnel t;
    t.bill();
    t.w.fail_step = c.fail_step;
    t.w.fail_route_call = c.fail_route_call;
    t.request.region = c.region;
    t.run();
    EXPECT_EQ(without_engine_index(t.w.log), c.log) << c.name;
    const auto s = t.status();
    EXPECT_EQ(s.state, ConnectionState::Failback) << c.name;
    EXPECT_EQ(s.message, c.text) << c.name;
    EXPECT_EQ(s.route_count, 0u) << c.name;
    EXPECT_EQ(s.node_label, "Frankfurt 1") << c.name;
    EXPECT_EQ(s.balance_secs, 7200) << c.name;
    EXPECT_TRUE(t.control.finished_flag->load()) << c.name;
    EXPECT_TRUE(t.w.to_relay.empty()) << c.name;
  }
}

// Holds the fake clock still while the real route learner follows its log in
// real time: each wait sleeps a millisecond, and every 20th appends a resolved
// game server with a new address, until a wake ends the waiting. After 20 s it
// stops the tunnel, so a failure that never ends the loop cannot hang the test.
class LogFeedingWaiter final : public IdleWaiter {
 public:
  LogFeedingWaiter(std::filesystem::path log, const FakeWake& wake, std::atomic<bool>& stop)
      : log_(std::move(log)), wake_(wake), stop_(stop) {}
  void wait(nanoseconds) override {
    if (std::chrono::steady_clock::now() > deadline_) stop_.store(true);
    if (wake_.signalled) return;
    std::this_thread::sleep_for(1ms);
    if (++waits_ % 20 == 0) {
      const int line = waits_ / 20;
      std::ofstream(log_, std::ios::app) << "[Network] ConnectUpdater.GetAddress completed id=R host=lobby-eu-1 "
                                         << fmt::format("addresses=52.1.{}.{}\n", line / 256, line % 256);
    }
  }

 private:
  std::filesystem::path log_;
  const FakeWake& wake_;
  std::atomic<bool>& stop_;
  int waits_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + 20s;
};

enum class Thread { Tunnel, Learner };

struct ThrowingRouteCall {
  std::string name;
  Thread thread;
  std::string method;
  int nth;
  std::function<void()> raise;
  std::size_t routes_added;  // before the throw, so that "none left" means something
  std::string text;
};

// A route-table call that throws, on the tunnel thread or on the route learner's,
// ends the connection through the failback path instead of the process: every
// resource is released before the billed session is stopped, no route stays
// behind (learned ones included) and the status says what happened.
TEST(TunnelRun, ThrowingRouteCallsFailBackAndLeaveNoRoute) {
  const auto system_error = [] { throw std::system_error(std::make_error_code(std::errc::io_error)); };
  const auto bad_alloc = [] { throw std::bad_alloc(); };
  const auto not_an_exception_class = [] { throw 42; };
  const std::string internal(kMessageInternalError);
  const std::string learner(kMessageLearnerFailed);
  const std::vector<ThrowingRouteCall> cases{
      {"address", Thread::Tunnel, "assign_address", 1, system_error, 0, internal},
      {"relay bypass lookup", Thread::Tunnel, "best_route", 1, bad_alloc, 0, internal},
      {"second region route", Thread::Tunnel, "add_route", 3, not_an_exception_class, 2, internal},
      {"first learned route", Thread::Learner, "add_route", 4, bad_alloc, 3, learner},
      {"second learned route", Thread::Learner, "add_route", 5, not_an_exception_class, 4, learner},
  };
  for (const auto& c : cases) {
    std::optional<test::TempDir> dir;
    FakeTunnel t;
    t.bill();
    t.w.throw_route_call = World::ThrowingRouteCall{c.method, c.nth, c.raise};
    auto deps = t.deps();
    if (c.thread == Thread::Learner) {
      t.log_path = dir.emplace().path() / "Player.log";
      std::ofstream{*t.log_path};
      deps.run_learner = run_route_learner;
      deps.make_waiter = [&](NativeHandle, const RelayLink&,
                             const WakeSignal& wake) -> std::expected<std::unique_ptr<IdleWaiter>, std::string> {
        return std::make_unique<LogFeedingWaiter>(*t.log_path, dynamic_cast<const FakeWake&>(wake),
                                                  *t.control.stop_flag);
      };
    }
    run_tunnel(t.request, deps, t.control);
    EXPECT_EQ(std::ranges::count_if(t.w.log, [](const std::string& e) { return e.starts_with("route+"); }),
              c.routes_added)
        << c.name;
    EXPECT_TRUE(t.w.routes.empty()) << c.name;
    const std::vector<std::string> tail{"adapter close", "stop_session sess-1 failback_or_error 0 0"};
    EXPECT_TRUE(t.w.log.size() >= 2 && std::ranges::equal(std::vector(t.w.log.end() - 2, t.w.log.end()), tail))
        << c.name;
    const auto s = t.status();
    EXPECT_EQ(s.state, ConnectionState::Failback) << c.name;
    EXPECT_EQ(s.message, c.text) << c.name;
    EXPECT_EQ(s.route_count, 0u) << c.name;
    EXPECT_TRUE(t.control.finished_flag->load()) << c.name;
  }
}

TEST(TunnelRun, StopBeforeFirstPassEndsCleanlyWithoutForwarding) {
  FakeTunnel t;
  t.bill();
  t.w.from_game.push_back({kStart, ipv4_packet(17, 36001)});
  t.control.stop_flag->store(true);
  t.run();
  EXPECT_EQ(t.sent_with('H').size(), 1u);  // the initial handshake goes out first
  EXPECT_TRUE(t.sent_with('E').empty());
  EXPECT_EQ(t.w.log.back(), "stop_session sess-1 user_disconnect 0 0");
  const auto s = t.status();
  EXPECT_EQ(s.state, ConnectionState::Disconnected);
  EXPECT_EQ(s.message, kMessageDisconnected);
  EXPECT_EQ(s.route_count, 0u);
}

// Traffic both ways through the filter; the relay's first valid datagram raises
// Connected; a user stop takes the learner down before the routes, then releases
// everything and reports the final counters.
TEST(TunnelRun, ForwardsBothWaysAndStopsCleanly) {
  FakeTunnel t;
  t.bill();
  t.log_path = "/nonexistent/Player.log";
  const Bytes game_udp = ipv4_packet(17, 36005);
  t.w.from_game = {{kStart + 500ms, game_udp}, {kStart + 600ms, ipv4_packet(6, 36005)}};
  Bytes reply = bytes("D");
  reply.insert(reply.end(), game_udp.begin(), game_udp.end());
  t.w.from_relay = {{kStart + 300ms, bytes("garbage")}, {kStart + 1s, reply}};
  t.w.stop_at = kStart + 3s;
  t.run();

  ASSERT_EQ(t.sent_with('E').size(), 1u);  // the TCP packet was filtered out
  EXPECT_EQ(t.w.to_game, std::vector<Bytes>{game_udp});
  const std::uint64_t tx = game_udp.size() + 1;
  const std::uint64_t rx = 7 + reply.size();
  EXPECT_EQ(t.w.log.back(), fmt::format("stop_session sess-1 user_disconnect {} {}", tx, rx));

  auto at = [&](std::string_view e) { return std::ranges::find(t.w.log, e) - t.w.log.begin(); };
  EXPECT_LT(at("learner end"), at("route- 192.0.2.0/25"));
  const std::vector<std::string> tail{"route- 192.0.2.0/25", "route- 203.0.113.0/24", "route- 198.51.100.1/32",
                                      "socket close", "engine drop", "session end", "adapter close",
                                      fmt::format("stop_session sess-1 user_disconnect {} {}", tx, rx)};
  EXPECT_TRUE(std::ranges::equal(std::vector(t.w.log.end() - tail.size(), t.w.log.end()), tail));

  const auto s = t.status();
  EXPECT_EQ(s.state, ConnectionState::Disconnected);
  EXPECT_EQ(s.route_count, 0u);
  EXPECT_EQ(s.tx_bytes, tx);
  EXPECT_EQ(s.rx_bytes, rx);
  EXPECT_GE(s.connected_secs, 1u);  // connected at 1 s, last published at >= 2.5 s
}

// A machine whose CPUs are all busy, as the tunnel thread's real-time rule reads it.
class BusyMachine final : public SchedulingPort {
 public:
  explicit BusyMachine(World& w) : w_(w) {}
  std::optional<CpuTimes> cpu_times() override {
    busy_ += 200;
    return CpuTimes{busy_, 0};
  }
  bool set_realtime(bool realtime) override {
    w_.log.push_back(realtime ? "realtime on" : "realtime off");
    return true;
  }

 private:
  World& w_;
  std::uint64_t busy_ = 0;
};

// On a busy machine the thread turns real-time while packets flow, and is
// ordinary again before the tear-down: removing routes and ending the billed
// session need no haste, and a real-time thread left behind would outrank the game.
TEST(TunnelRun, RealtimeOnABusyMachineEndsBeforeTheTearDown) {
  FakeTunnel t;
  t.bill();
  t.log_path = "/nonexistent/Player.log";
  for (int i = 1; i <= 30; ++i) t.w.from_game.push_back({kStart + i * 100ms, ipv4_packet(17, 36005)});
  t.w.stop_at = kStart + 4s;
  auto deps = t.deps();
  deps.open_scheduling = [&] { return std::make_unique<BusyMachine>(t.w); };
  run_tunnel(t.request, deps, t.control);

  auto at = [&](std::string_view e) { return std::ranges::find(t.w.log, e) - t.w.log.begin(); };
  ASSERT_LT(at("realtime on"), at("realtime off"));
  EXPECT_LT(at("realtime off"), at("route- 192.0.2.0/25"));
  EXPECT_EQ(std::ranges::count(t.w.log, std::string("realtime on")), 1);
}

// A steady game flow is met by a thread already awake: the wait before each of
// its packets ends a moment before the packet is due and the rest is waited
// awake. Never for a flow without a steady tick, never while the CPUs are all
// busy (the game needs them), and a flow that stops costs one such wait.
TEST(TunnelRun, WaitsAwakeOnlyJustBeforeThePacketsOfASteadyFlow) {
  using std::chrono::microseconds;
  constexpr nanoseconds kTick = 16'667us;
  constexpr nanoseconds kFlowStart = kStart + 1s;
  constexpr int kPackets = 60;
  const auto flow = [&](std::vector<microseconds> offsets) {
    std::vector<nanoseconds> at;
    for (int k = 0; k < kPackets; ++k) at.push_back(kFlowStart + k * kTick + offsets[k % offsets.size()]);
    return at;
  };
  struct Case {
    const char* name;
    std::vector<nanoseconds> game, relay;
    bool busy_machine;
    double met_awake;  // the share of packets after the first few met by a thread awake
  };
  std::vector<nanoseconds> answers = flow({0us});
  for (auto& at : answers) at += 400us;
  const Case cases[] = {
      {"steady packets from the game", flow({0us}), {}, false, 1.0},
      {"steady packets from the game and their answers", flow({0us}), answers, false, 1.0},
      {"packets from the game on a slightly uneven tick", flow({0us, 60us, -60us, 20us}), {}, false, 0.8},
      {"steady packets on a busy machine", flow({0us}), {}, true, 0},
      {"packets without a steady tick", flow({0us, 6ms, -4ms, 9ms}), {}, false, 0},
  };
  for (const auto& c : cases) {
    FakeTunnel t;
    t.log_path = "/nonexistent/Player.log";
    t.w.from_relay = {{kStart + 500ms, bytes("K")}};
    for (const nanoseconds at : c.game) t.w.from_game.push_back({at, ipv4_packet(17, 36005)});
    for (const nanoseconds at : c.relay) t.w.from_relay.push_back({at, bytes("K")});
    t.w.stop_at = kStart + 3s;
    auto deps = t.deps();
    if (c.busy_machine) deps.open_scheduling = [&] { return std::make_unique<BusyMachine>(t.w); };
    run_tunnel(t.request, deps, t.control);

    if (c.met_awake == 0) {
      EXPECT_TRUE(t.w.awake_waits.empty()) << c.name;
      continue;
    }
    const auto met_awake = [&](nanoseconds at) {
      return std::ranges::any_of(t.w.awake_waits, [&](const auto& w) { return w.from <= at && at <= w.until; });
    };
    for (const auto* direction : {&c.game, &c.relay}) {
      if (direction->empty()) continue;
      // The first few packets teach the tick.
      const auto met = std::count_if(direction->begin() + 6, direction->end(), met_awake);
      EXPECT_GE(static_cast<double>(met), c.met_awake * static_cast<double>(direction->size() - 6)) << c.name;
    }
    // Awake no longer than a window per packet, and for one window per
    // direction once the flow has stopped.
    const nanoseconds last = std::max(c.game.back(), c.relay.empty() ? nanoseconds{} : c.relay.back());
    nanoseconds awake_after{};
    for (const auto& w : t.w.awake_waits) {
      EXPECT_LE(w.until - w.from, 600us) << c.name;
      if (w.from > last) awake_after += w.until - w.from;
    }
    EXPECT_LE(awake_after, (c.relay.empty() ? 1 : 2) * 600us) << c.name;
  }
}

// Records the status the first time the waiter runs while Connected.
class PeekingWaiter final : public IdleWaiter {
 public:
  PeekingWaiter(std::unique_ptr<IdleWaiter> inner, const TunnelStatus& status, std::optional<TunnelStatusView>& seen)
      : inner_(std::move(inner)), status_(status), seen_(seen) {}
  void wait(nanoseconds timeout) override {
    if (!seen_ && snapshot(status_).state == ConnectionState::Connected) seen_ = snapshot(status_);
    inner_->wait(timeout);
  }

 private:
  std::unique_ptr<IdleWaiter> inner_;
  const TunnelStatus& status_;
  std::optional<TunnelStatusView>& seen_;
};

TEST(TunnelRun, FirstAnswerRaisesConnectedWithTheEndpointText) {
  FakeTunnel t;
  t.w.from_relay = {{kStart + 1s, bytes("K")}};
  t.w.stop_at = kStart + 2s;
  std::optional<TunnelStatusView> seen;
  auto deps = t.deps();
  deps.make_waiter = [&, inner = deps.make_waiter](NativeHandle h, const RelayLink& r, const WakeSignal& s)
      -> std::expected<std::unique_ptr<IdleWaiter>, std::string> {
    return std::make_unique<PeekingWaiter>(std::move(*inner(h, r, s)), *t.request.status, seen);
  };
  run_tunnel(t.request, deps, t.control);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->message, "เชื่อมต่ออุโมงค์ relay.test:51820 แล้ว");
  EXPECT_EQ(seen->route_count, 2u);  // region destinations; the bypass does not count
  EXPECT_EQ(t.status().state, ConnectionState::Disconnected);
}

TEST(TunnelRun, RelayThatNeverAnswersFailsBackAfterTenSeconds) {
  FakeTunnel t;
  t.bill();
  t.w.from_relay = {{kStart + 2s, bytes("garbage")}};  // rejected: not an answer
  t.run();
  EXPECT_GE(t.w.now - kStart, 10s);
  EXPECT_LT(t.w.now - kStart, 10s + 250ms);
  const auto s = t.status();
  EXPECT_EQ(s.state, ConnectionState::Failback);
  EXPECT_EQ(s.message, kMessageNoAnswer);
  EXPECT_EQ(s.route_count, 0u);
  EXPECT_EQ(t.w.log.back(), "stop_session sess-1 failback_or_error 0 0");
  EXPECT_TRUE(t.billing->heartbeats.empty());
}

// An adapter disabled under a live, billed connection ends it like a failback:
// the routes go and the billed session is stopped, instead of heartbeats
// billing a tunnel that carries nothing.
TEST(TunnelRun, HaltedAdapterFailsBackAndStopsTheBilledSession) {
  FakeTunnel t;
  t.bill();
  t.w.from_relay = {{kStart + 1s, bytes("K")}, {kStart + 2s, bytes("K")}};
  t.w.adapter_halts_at = kStart + 3s;
  t.run();
  EXPECT_GE(t.w.now - kStart, 3s);
  EXPECT_LT(t.w.now - kStart, 3s + 500ms) << "found on the next pass, not at a liveness limit";
  const auto s = t.status();
  EXPECT_EQ(s.state, ConnectionState::Failback);
  EXPECT_EQ(s.message, kMessageAdapterHalted);
  EXPECT_EQ(s.route_count, 0u);
  EXPECT_TRUE(t.w.routes.empty());
  EXPECT_TRUE(t.w.log.back().starts_with("stop_session sess-1 failback_or_error")) << t.w.log.back();
}

// After 25 s of silence one forced handshake goes out; 10 s more without an
// answer fail back, while an answer in between cancels the probe.
TEST(TunnelRun, SilentRelayIsProbedThenDropped) {
  FakeTunnel t;
  t.w.from_relay = {{kStart + 1s, bytes("K")}};
  t.run();
  const auto probes = t.sent_with('F');
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_GE(probes[0] - kStart, 26s);
  EXPECT_LT(probes[0] - kStart, 26s + 250ms);
  EXPECT_GE(t.w.now - probes[0], 10s);
  EXPECT_LT(t.w.now - probes[0], 10s + 250ms);
  EXPECT_EQ(t.status().state, ConnectionState::Failback);
  EXPECT_EQ(t.status().message, kMessageRelayLost);

  FakeTunnel answered;
  answered.w.from_relay = {{kStart + 1s, bytes("K")}, {kStart + 30s, bytes("K")}};
  answered.w.stop_at = kStart + 50s;
  answered.run();
  EXPECT_EQ(answered.sent_with('F').size(), 1u);
  EXPECT_EQ(answered.status().state, ConnectionState::Disconnected);
}

TEST(TunnelRun, ReceiveSideActsOnEveryEngineResult) {
  FakeTunnel t;
  const Bytes inner = ipv4_packet(17, 36001);
  Bytes queued = bytes("Q");
  queued.insert(queued.end(), inner.begin(), inner.end());
  // An IPv6 delivery and a rejected datagram do not count as hearing the relay.
  t.w.from_relay = {{kStart + 1s, bytes("6xxxxxxxxxxxxxxxxxxxxxxx")}, {kStart + 2s, bytes("zz")}};
  t.run();
  EXPECT_EQ(t.status().message, kMessageNoAnswer);
  EXPECT_TRUE(t.w.to_game.empty());

  FakeTunnel q;
  q.w.from_relay = {{kStart + 1s, queued}};
  q.w.stop_at = kStart + 2s;
  q.run();
  EXPECT_EQ(q.sent_with('q').size(), 1u);  // the engine's answer went back to the relay
  EXPECT_EQ(q.w.to_game, std::vector<Bytes>{inner});  // then the queued packet was delivered
  EXPECT_EQ(q.status().state, ConnectionState::Disconnected);
}

// Idle and connected, the thread wakes only when something is due: the engine's
// timers (ticks kept 250 ms apart), a new whole second of connected time, moved
// counters; it never sleeps through any of them.
TEST(TunnelRun, IdleThreadSleepsUntilTheNextDeadline) {
  FakeTunnel t;
  t.w.from_relay = {{kStart + 1s, bytes("K")}, {kStart + 5s, bytes("K")}};
  t.w.from_game = {{kStart + 4s + 100ms, ipv4_packet(17, 36001)}};
  t.w.engine_timers = {kStart + 3s + 400ms, kStart + 3s + 500ms, kStart + 7s + 600ms};
  t.w.stop_at = kStart + 8s + 500ms;
  t.run();

  for (const nanoseconds due : {kStart + 3s + 400ms, kStart + 3s + 650ms, kStart + 7s + 600ms}) {
    EXPECT_TRUE(std::ranges::find(t.w.timer_updates, due) != t.w.timer_updates.end()) << (due - kStart).count();
  }
  for (std::size_t i = 1; i < t.w.timer_updates.size(); ++i) {
    EXPECT_GE(t.w.timer_updates[i] - t.w.timer_updates[i - 1], kTimerTick);
  }
  // One wake per connected second (2 s to 8 s), the two arrivals, the game
  // packet and its publication, the engine's three: not four a second.
  EXPECT_LE(t.w.waits_ns.size(), 16u);
  const auto s = t.status();
  EXPECT_EQ(s.connected_secs, 7u);  // connected at 1 s, last whole second at 8 s
  EXPECT_EQ(s.tx_bytes, ipv4_packet(17, 36001).size() + 1);  // 'E' + packet
  EXPECT_EQ(s.rx_bytes, 2u);
}

// What the loop had forwarded by the time the reader let go.
struct WhileHeld {
  std::optional<std::size_t> delivered, sent;
};

// A reader (the window, the console's status line) that holds the status lock
// from `from` to `until` on the fake clock, on a thread of its own.
class LockHoldingWaiter final : public IdleWaiter {
 public:
  LockHoldingWaiter(std::unique_ptr<IdleWaiter> inner, FakeTunnel& t, nanoseconds from, nanoseconds until,
                    WhileHeld& seen)
      : inner_(std::move(inner)), t_(t), from_(from), until_(until), seen_(seen) {}
  ~LockHoldingWaiter() override { release(); }
  void wait(nanoseconds timeout) override {
    if (!reader_.joinable() && t_.w.now >= from_ && t_.w.now < until_) hold();
    if (reader_.joinable() && t_.w.now >= until_) release();
    inner_->wait(timeout);
  }

 private:
  void hold() {
    std::promise<void> locked;
    auto is_locked = locked.get_future();
    reader_ = std::thread([this, locked = std::move(locked)]() mutable {
      std::unique_lock lock(t_.request.status->mutex);
      locked.set_value();
      let_go_.get_future().wait();
    });
    is_locked.wait();
  }
  void release() {
    if (!reader_.joinable()) return;
    seen_.delivered = t_.w.to_game.size();
    seen_.sent = t_.sent_with('E').size();
    let_go_.set_value();
    reader_.join();
  }

  std::unique_ptr<IdleWaiter> inner_;
  FakeTunnel& t_;
  nanoseconds from_, until_;
  WhileHeld& seen_;
  std::promise<void> let_go_;
  std::thread reader_;
};

TEST(TunnelRun, AReaderHoldingTheStatusNeverHoldsUpPackets) {
  FakeTunnel t;
  const Bytes game_udp = ipv4_packet(17, 36005);
  Bytes reply = bytes("D");
  reply.insert(reply.end(), game_udp.begin(), game_udp.end());
  t.w.from_relay = {{kStart + 1s, bytes("K")}, {kStart + 2s + 500ms, reply}};
  t.w.from_game = {{kStart + 2s, game_udp}};
  t.w.stop_at = kStart + 6s;
  WhileHeld seen;
  auto deps = t.deps();
  deps.make_waiter = [&, inner = deps.make_waiter](NativeHandle h, const RelayLink& r, const WakeSignal& s)
      -> std::expected<std::unique_ptr<IdleWaiter>, std::string> {
    return std::make_unique<LockHoldingWaiter>(std::move(*inner(h, r, s)), t, kStart + 1s + 500ms, kStart + 4s, seen);
  };
  run_tunnel(t.request, deps, t.control);

  EXPECT_EQ(seen.sent, 1u);
  EXPECT_EQ(seen.delivered, 1u);
  // Published once the reader let go.
  EXPECT_EQ(t.status().tx_bytes, game_udp.size() + 1);
  EXPECT_EQ(t.status().rx_bytes, 1 + reply.size());
}

struct HeartbeatCase {
  std::string name;
  std::vector<HeartbeatResp> replies;
  ConnectionState final_state;
  std::string final_message;
  std::size_t heartbeats;
  std::optional<std::int64_t> balance;
  bool throws = false;
};

// Heartbeats run every 30 s from the loop's start (not from connecting, here at
// 8 s) once the relay has answered;
// only a reply with continue false ends the connection (one that throws counts
// as failed, and neither ends it nor stops the next).
TEST(TunnelRun, HeartbeatsFollowTheCreditRule) {
  const std::vector<HeartbeatCase> cases{
      {"continue", {{true, 3600, true}}, ConnectionState::Disconnected, std::string(kMessageDisconnected), 3, 7200},
      {"ok false but continue", {{false, 50, true}}, ConnectionState::Disconnected,
       std::string(kMessageDisconnected), 3, 7200},
      {"backend unreachable", {}, ConnectionState::Disconnected, std::string(kMessageDisconnected), 3, 7200},
      {"credit used up at the second", {{true, 30, true}, {true, 0, false}}, ConnectionState::Failback,
       std::string(kMessageCreditUsedUp), 2, 7200},
      {"heartbeat throws", {}, ConnectionState::Disconnected, std::string(kMessageDisconnected), 3, 7200, true},
  };
  for (const auto& c : cases) {
    FakeTunnel t;
    t.bill();
    t.billing->heartbeat_replies.assign(c.replies.begin(), c.replies.end());
    t.billing->heartbeat_throws = c.throws;
    for (auto at = 8s; at < 100s; at += 5s) t.w.from_relay.push_back({kStart + at, bytes("K")});
    t.w.stop_at = kStart + 95s;
    t.run();
    ASSERT_EQ(t.billing->heartbeats.size(), c.heartbeats) << c.name;
    for (std::size_t i = 0; i < c.heartbeats; ++i) {
      const auto due = kStart + 30s * static_cast<int>(i + 1);
      EXPECT_GE(t.billing->heartbeats[i].at, due) << c.name << " #" << i;
      EXPECT_LT(t.billing->heartbeats[i].at, due + 250ms) << c.name << " #" << i;
    }
    EXPECT_EQ(t.status().state, c.final_state) << c.name;
    EXPECT_EQ(t.status().message, c.final_message) << c.name;
    EXPECT_EQ(t.status().balance_secs, c.balance) << c.name;  // the stop report's balance comes last
    const bool failed = c.final_state == ConnectionState::Failback;
    EXPECT_EQ(t.w.log.back().starts_with("stop_session sess-1 failback_or_error 0 0"), failed) << c.name;
    if (failed) {
      EXPECT_LT(t.w.now - t.billing->heartbeats.back().at, 1ms) << c.name;
    }
  }
}

TEST(TunnelRun, OfflineConnectionNeverCallsTheBackend) {
  FakeTunnel t;
  for (auto at = 1s; at < 70s; at += 5s) t.w.from_relay.push_back({kStart + at, bytes("K")});
  t.w.stop_at = kStart + 65s;
  t.run();
  EXPECT_TRUE(t.billing->heartbeats.empty());
  EXPECT_TRUE(std::ranges::none_of(t.w.log, [](const std::string& e) { return e.starts_with("stop_session"); }));
  EXPECT_EQ(t.status().node_label, "Auto");
  EXPECT_FALSE(t.status().balance_secs.has_value());
}

// Notes what the record file holds the first time the loop waits: what a kill
// of the connected tunnel would leave behind.
class RecordPeekingWaiter final : public IdleWaiter {
 public:
  RecordPeekingWaiter(std::unique_ptr<IdleWaiter> inner, const test::RecordFileState& file,
                      std::optional<std::string>& seen)
      : inner_(std::move(inner)), file_(file), seen_(seen) {}
  void wait(nanoseconds timeout) override {
    if (!seen_) seen_ = file_.text.value_or("(no file)");
    inner_->wait(timeout);
  }

 private:
  std::unique_ptr<IdleWaiter> inner_;
  const test::RecordFileState& file_;
  std::optional<std::string>& seen_;
};

// What a killed run leaves: its bypass route in the table and, in the record,
// that route and its billed session "sess-0". Returns the bypass.
RouteRow leave_a_killed_run(FakeTunnel& t) {
  const RouteRow bypass{RouteKind::Bypass, 2, Cidr{0xC6336401, 32}, 0xC0000201, kBypassRouteMetric};
  t.w.route_rows = {bypass};
  t.record_file = std::make_shared<test::RecordFileState>();
  t.record_file->text = format_tunnel_record({{"sess-0"}, {bypass}});
  t.record_file->on_write = [&t] { t.w.log.push_back("record written"); };
  return bypass;
}

// A start first sweeps what a killed run left (its bypass, its billed session)
// before it opens anything of its own; while it runs the record names its own
// session and routes, and once it has stopped there is no record.
TEST(TunnelRun, StartSweepsAKilledRunsLeftoversFirst) {
  FakeTunnel t;
  t.bill();
  leave_a_killed_run(t);
  t.w.stop_at = kStart + 1s;
  std::optional<std::string> while_running;
  auto deps = t.deps();
  deps.make_waiter = [&, inner = deps.make_waiter](NativeHandle h, const RelayLink& r, const WakeSignal& s)
      -> std::expected<std::unique_ptr<IdleWaiter>, std::string> {
    return std::make_unique<RecordPeekingWaiter>(std::move(*inner(h, r, s)), *t.record_file, while_running);
  };
  run_tunnel(t.request, deps, t.control);

  const std::vector<std::string> start{"route- 198.51.100.1/32", "stop_session sess-0 failback_or_error 0 0",
                                       "record written", "record written", "adapter open"};
  const auto log = without_engine_index(t.w.log);
  EXPECT_TRUE(std::ranges::equal(std::vector(log.begin(), log.begin() + 5), start))
      << fmt::format("{}", fmt::join(log, " | "));
  ASSERT_TRUE(while_running);
  const auto running = parse_tunnel_record(*while_running);
  ASSERT_TRUE(running) << *while_running;
  EXPECT_EQ(running->sessions, std::vector<std::string>{"sess-1"});
  EXPECT_EQ(running->routes.size(), 3u);  // the bypass and the two region routes
  EXPECT_FALSE(t.record_file->text.has_value());
  EXPECT_EQ(t.w.log.back(), "record written");  // the session forgotten after its stop was sent
  EXPECT_TRUE(t.warnings.empty());
  EXPECT_EQ(t.status().state, ConnectionState::Disconnected);
}

// Ctrl+C while the sweep runs ends the sweep there: what it did not get to
// stays recorded for the next start, and the run ends as any stopped one.
TEST(TunnelRun, AStopEndsTheSweepAndKeepsTheRestRecorded) {
  FakeTunnel t;
  t.bill();
  const RouteRow old_bypass = leave_a_killed_run(t);
  t.control.stop_flag->store(true);
  t.run();
  const auto log = without_engine_index(t.w.log);
  EXPECT_EQ(std::ranges::count(log, "route- 198.51.100.1/32"), 0) << fmt::format("{}", fmt::join(log, " | "));
  EXPECT_EQ(std::ranges::count(log, "stop_session sess-0 failback_or_error 0 0"), 0);
  EXPECT_EQ(t.w.log.back(), "record written");  // this run's own session forgotten after its stop
  EXPECT_EQ(t.w.route_rows, std::vector<RouteRow>{old_bypass});
  ASSERT_TRUE(t.record_file->text);
  const auto left = parse_tunnel_record(*t.record_file->text).value();
  EXPECT_EQ(left.sessions, std::vector<std::string>{"sess-0"});
  ASSERT_EQ(left.routes.size(), 1u);
  EXPECT_TRUE(same_route(left.routes[0], old_bypass));
  EXPECT_EQ(t.status().state, ConnectionState::Disconnected);
}

// Another running tunnel of the user holds the record: its routes are live, not
// leftovers, so nothing is swept; this tunnel runs without a record.
TEST(TunnelRun, RecordHeldByAnotherTunnelIsLeftAlone) {
  FakeTunnel t;
  const RouteRow live_bypass{RouteKind::Bypass, 3, Cidr{0xCB007105, 32}, 0xC0000201, kBypassRouteMetric};
  t.w.route_rows = {live_bypass};
  t.claim_error = "WARNING: another tunnel of this user is running";
  t.w.stop_at = kStart + 1s;
  t.run();
  EXPECT_EQ(t.warnings, std::vector<std::string>{"WARNING: another tunnel of this user is running"});
  EXPECT_EQ(t.w.route_rows, std::vector<RouteRow>{live_bypass});
  EXPECT_EQ(t.status().state, ConnectionState::Disconnected);
}

TEST(TunnelRun, LocalIndexFormula) {
  struct Case {
    std::int64_t unix_ns;
    std::uint32_t pid;
    std::uint32_t index;
  };
  const std::vector<Case> cases{
      {0x100000005LL, 0, 5},                 // only the low 32 bits of the clock
      {5, 1, 5U ^ 0x7F4A7C15U},              //
      {0, 3, 2111796287U},                   // the product wraps modulo 2^32
      {-7, 0, 1},                            // a clock before 1970 reads as 1
      {0x7F4A7C15LL, 1, 1},                  // a zero index becomes 1
  };
  for (const auto& c : cases) EXPECT_EQ(make_local_index(c.unix_ns, c.pid), c.index) << c.unix_ns << " " << c.pid;
}

}  // namespace
}  // namespace velkar::testing
