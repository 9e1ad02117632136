#pragma once
// In-memory stand-ins for everything the tunnel thread touches: adapter, route
// table, relay socket, waiter (which drives a fake clock), engine and billing. All
// of them write into one event log so tests can check the order of effects.
#include <chrono>
#include <cstdint>
#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/fake_record_store.hpp"
#include "tunnel/tunnel_run.hpp"

namespace velkar::testing {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An IPv4 packet of the given protocol to a destination port.
inline Bytes ipv4_packet(std::uint8_t protocol, std::uint16_t dst_port) {
  Bytes p(40, 0);
  p[0] = 0x45;
  p[9] = protocol;
  p[22] = static_cast<std::uint8_t>(dst_port >> 8);
  p[23] = static_cast<std::uint8_t>(dst_port & 0xFF);
  return p;
}

struct Timed {
  nanoseconds at;
  Bytes data;
};

// The shared world of one test: the clock, the log, what arrives and what left.
struct World {
  nanoseconds now = 1000s;  // an arbitrary origin: nothing may assume zero
  std::vector<std::string> log;
  std::deque<Timed> from_relay;   // datagrams the relay will send, by time
  std::deque<Timed> from_game;    // packets the game will send, by time
  std::vector<Timed> to_relay;    // datagrams our socket sent
  std::vector<Bytes> to_game;     // packets injected into the adapter
  std::vector<std::uint64_t> waits_ns;
  struct AwakeWait {
    nanoseconds from, until;
  };
  std::vector<AwakeWait> awake_waits;  // waits that kept the CPU awake
  std::deque<nanoseconds> engine_timers;  // the engine's armed deadlines, earliest first
  std::vector<nanoseconds> timer_updates;  // when the engine's timers were updated
  std::optional<nanoseconds> stop_at;
  std::optional<nanoseconds> adapter_halts_at;  // the adapter is disabled from then on
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::string fail_step;     // the step named here fails
  int fail_route_call = 0;   // the Nth add_route call fails (1-based), 0: none
  // The Nth call (1-based) of the named route-table method runs `raise` (which
  // throws) instead of doing its work.
  struct ThrowingRouteCall {
    std::string method;  // "assign_address", "set_mtu_and_metric", "best_route", "add_route", "delete_route"
    int nth = 0;
    std::function<void()> raise;
  };
  std::optional<ThrowingRouteCall> throw_route_call;
  std::vector<std::string> routes;  // present in the system: added and not yet deleted
  std::vector<RouteRow> route_rows;  // the same, whole; a test may put routes of its own here

  nanoseconds since_start(nanoseconds start) const { return now - start; }
};

class FakeSession final : public PacketSession {
 public:
  explicit FakeSession(World& w) : w_(w) { w_.log.push_back("session start"); }
  ~FakeSession() override { w_.log.push_back("session end"); }
  std::optional<std::size_t> receive_packet(std::span<std::uint8_t> buffer) override {
    if (w_.from_game.empty() || w_.from_game.front().at > w_.now) return std::nullopt;
    const Bytes p = std::move(w_.from_game.front().data);
    w_.from_game.pop_front();
    const std::size_t n = std::min(p.size(), buffer.size());
    std::copy_n(p.begin(), n, buffer.begin());
    return n;
  }
  void send_packet(std::span<const std::uint8_t> packet) override { w_.to_game.emplace_back(packet.begin(), packet.end()); }
  NativeWaitHandle wait_handle() const override { return -1; }
  bool halted() const override { return w_.adapter_halts_at && w_.now >= *w_.adapter_halts_at; }

 private:
  World& w_;
};

class FakeAdapter final : public TunAdapter {
 public:
  explicit FakeAdapter(World& w) : w_(w) { w_.log.push_back("adapter open"); }
  ~FakeAdapter() override { w_.log.push_back("adapter close"); }
  InterfaceId interface_id() const override { return 7; }
  std::expected<std::unique_ptr<PacketSession>, std::string> start_packet_session() override {
    if (w_.fail_step == "session") return std::unexpected(std::string("session failed"));
    return std::make_unique<FakeSession>(w_);
  }

 private:
  World& w_;
};

class FakeRouteTable final : public RouteTable {
 public:
  explicit FakeRouteTable(World& w) : w_(w) {}
  std::expected<void, std::string> assign_address(InterfaceId, std::uint32_t, std::uint8_t) override {
    maybe_throw("assign_address");
    if (w_.fail_step == "address") return std::unexpected(std::string("address failed"));
    w_.log.push_back("address");
    return {};
  }
  std::expected<void, std::string> set_mtu_and_metric(InterfaceId, std::uint32_t mtu) override {
    maybe_throw("set_mtu_and_metric");
    if (w_.fail_step == "mtu") return std::unexpected(std::string("mtu failed"));
    w_.log.push_back(fmt::format("mtu {}", mtu));
    return {};
  }
  std::expected<RouteAdded, std::string> add_route(const RouteRow& row) override {
    maybe_throw("add_route");
    if (++calls_ == w_.fail_route_call) return std::unexpected(fmt::format("route {} failed", name(row)));
    if (find(row) != w_.route_rows.end()) return RouteAdded::AlreadyExisted;
    w_.log.push_back("route+ " + name(row));
    w_.routes.push_back(name(row));
    w_.route_rows.push_back(row);
    return RouteAdded::Created;
  }
  std::expected<bool, std::string> has_route(const RouteRow& row) override {
    maybe_throw("has_route");
    return find(row) != w_.route_rows.end();
  }
  std::expected<BestRoute, std::string> best_route(std::uint32_t) override {
    maybe_throw("best_route");
    return BestRoute{2, 0xC0000201};
  }
  void delete_route(const RouteRow& row) override {
    maybe_throw("delete_route");
    w_.log.push_back("route- " + name(row));
    if (auto found = find(row); found != w_.route_rows.end()) {
      w_.route_rows.erase(found);
      if (auto named = std::ranges::find(w_.routes, name(row)); named != w_.routes.end()) w_.routes.erase(named);
    }
  }

 private:
  static std::string name(const RouteRow& row) { return format_cidr(row.destination); }
  std::vector<RouteRow>::iterator find(const RouteRow& row) {
    return std::ranges::find_if(w_.route_rows, [&](const RouteRow& r) { return same_route(r, row); });
  }
  void maybe_throw(const std::string& method) {
    const int nth = ++calls_by_method_[method];
    if (w_.throw_route_call && w_.throw_route_call->method == method && w_.throw_route_call->nth == nth) {
      w_.throw_route_call->raise();
    }
  }
  World& w_;
  int calls_ = 0;
  std::map<std::string, int> calls_by_method_;
};

class FakeRelay final : public RelayLink {
 public:
  explicit FakeRelay(World& w) : w_(w) { w_.log.push_back("socket open"); }
  ~FakeRelay() override { w_.log.push_back("socket close"); }
  bool send(std::span<const std::uint8_t> datagram) override {
    w_.to_relay.push_back({w_.now, Bytes(datagram.begin(), datagram.end())});
    return true;
  }
  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) override {
    if (w_.from_relay.empty() || w_.from_relay.front().at > w_.now) return std::nullopt;
    const Bytes d = std::move(w_.from_relay.front().data);
    w_.from_relay.pop_front();
    std::copy(d.begin(), d.end(), buffer.begin());
    return d.size();
  }
  NativeHandle native_handle() const override { return -1; }

 private:
  World& w_;
};

class FakeWake final : public WakeSignal {
 public:
  void signal() override { signalled = true; }
  NativeHandle native_handle() const override { return -1; }
  std::atomic<bool> signalled = false;  // the route learner signals from its own thread
};

// Sleeps by moving the clock: to the timeout, or earlier when a packet or
// datagram is due, at once when woken. Sets the stop flag once the clock reaches
// stop_at. Reports as ready only the sides with something due.
class FakeWaiter final : public IdleWaiter {
 public:
  FakeWaiter(World& w, const FakeWake& wake) : w_(w), wake_(wake) {}
  void wait(nanoseconds timeout) override {
    w_.waits_ns.push_back(static_cast<std::uint64_t>(timeout.count()));
    if (wake_.signalled) return;
    nanoseconds until = w_.now + timeout;
    if (!w_.from_relay.empty()) until = std::min(until, std::max(w_.now, w_.from_relay.front().at));
    if (!w_.from_game.empty()) until = std::min(until, std::max(w_.now, w_.from_game.front().at));
    w_.now = until;
    if (w_.stop_at && w_.now >= *w_.stop_at) w_.stop_flag->store(true);
  }
  void wait_awake(nanoseconds timeout) override {
    w_.awake_waits.push_back({w_.now, w_.now + timeout});
    wait(timeout);
  }
  // As poll reports it: a side is ready when something of it is due.
  Readiness ready() const override {
    const auto due = [this](const std::deque<Timed>& queue) { return !queue.empty() && queue.front().at <= w_.now; };
    return {due(w_.from_game), due(w_.from_relay)};
  }

 private:
  World& w_;
  const FakeWake& wake_;
};

// Encapsulate: 'E' + packet. Handshake: "H" ("F" when forced). Decapsulate by the
// first byte: 'D' delivers the rest as IPv4, '6' as IPv6, 'K' is a keepalive
// (Idle), 'Q' answers with "q" and then delivers the rest; anything else is Rejected.
class FakeEngine final : public wg::Engine {
 public:
  explicit FakeEngine(World& w) : w_(w) { w_.log.push_back("engine create"); }
  ~FakeEngine() override { w_.log.push_back("engine drop"); }
  wg::Result handshake_initiation(std::span<std::uint8_t> out, bool force) override {
    return put(out, force ? "F" : "H", wg::ResultKind::SendToRelay);
  }
  wg::Result encapsulate(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out) override {
    out[0] = 'E';
    std::copy(packet.begin(), packet.end(), out.begin() + 1);
    return {wg::ResultKind::SendToRelay, out.first(packet.size() + 1)};
  }
  wg::Result decapsulate(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out) override {
    if (datagram.empty()) {
      if (queued_.empty()) return {};
      const Bytes next = std::move(queued_);
      queued_.clear();
      std::copy(next.begin(), next.end(), out.begin());
      return {wg::ResultKind::DeliverIPv4, out.first(next.size())};
    }
    const Bytes rest(datagram.begin() + 1, datagram.end());
    switch (datagram[0]) {
      case 'D':
        std::copy(rest.begin(), rest.end(), out.begin());
        return {wg::ResultKind::DeliverIPv4, out.first(rest.size())};
      case '6':
        std::copy(rest.begin(), rest.end(), out.begin());
        return {wg::ResultKind::DeliverIPv6, out.first(rest.size())};
      case 'K':
        return {};
      case 'Q':
        queued_ = rest;
        return put(out, "q", wg::ResultKind::SendToRelay);
      default:
        return {wg::ResultKind::Rejected, {}};
    }
  }
  wg::Result update_timers(std::span<std::uint8_t>) override {
    w_.timer_updates.push_back(w_.now);
    while (!w_.engine_timers.empty() && w_.engine_timers.front() <= w_.now) w_.engine_timers.pop_front();
    return {};
  }
  std::optional<nanoseconds> next_timer() const override {
    if (w_.engine_timers.empty()) return std::nullopt;
    return w_.engine_timers.front();
  }

 private:
  static wg::Result put(std::span<std::uint8_t> out, std::string_view text, wg::ResultKind kind) {
    std::copy(text.begin(), text.end(), out.begin());
    return {kind, out.first(text.size())};
  }
  World& w_;
  Bytes queued_;
};

struct HeartbeatCall {
  nanoseconds at;
  std::uint64_t tx, rx;
};

class FakeBilling final : public SessionBilling {
 public:
  explicit FakeBilling(World& w) : w_(w) {}
  std::expected<HeartbeatResp, std::string> heartbeat(std::string_view, std::uint64_t tx,
                                                      std::uint64_t rx) const override {
    heartbeats.push_back({w_.now, tx, rx});
    if (heartbeat_throws) throw std::bad_alloc();
    if (heartbeat_replies.empty()) return std::unexpected(std::string("backend unreachable"));
    auto reply = heartbeat_replies.front();
    if (heartbeat_replies.size() > 1) heartbeat_replies.pop_front();
    return reply;
  }
  std::expected<StopSessionResp, std::string> stop_session(std::string_view session_id, std::string_view reason,
                                                           std::uint64_t tx, std::uint64_t rx) const override {
    w_.log.push_back(fmt::format("stop_session {} {} {} {}", session_id, reason, tx, rx));
    return StopSessionResp{true, 60, 7200};
  }
  mutable std::vector<HeartbeatCall> heartbeats;
  mutable std::deque<HeartbeatResp> heartbeat_replies;
  bool heartbeat_throws = false;

 private:
  World& w_;
};

// A test's tunnel: the world, the deps wired to it, and a request for region "eu"
// (two subnets) with relay 198.51.100.1:51820.
struct FakeTunnel {
  World w;
  TunnelControl control;
  std::shared_ptr<FakeWake> wake = std::make_shared<FakeWake>();
  std::shared_ptr<FakeBilling> billing = std::make_shared<FakeBilling>(w);
  std::optional<std::filesystem::path> log_path;
  // The tunnel record: kept in this file when set; a claim that fails with this
  // warning line when set; else no record at all.
  std::shared_ptr<test::RecordFileState> record_file;
  std::optional<std::string> claim_error;
  std::vector<std::string> warnings;
  TunnelStartRequest request;

  FakeTunnel() {
    control.wake = wake;
    w.stop_flag = control.stop_flag;
    request.wg.endpoint_text = "relay.test:51820";
    request.wg.endpoint = Ipv4Endpoint{0xC6336401, 51820};  // 198.51.100.1
    request.wg.address = 0x0A070001;
    request.wg.mtu = 1420;
    request.profile.recommended_mtu = 1380;
    request.profile.regions["eu"] =
        RegionProfile{"Europe", "203.0.113.9", {"203.0.113.0/24", "192.0.2.0/25"}, {"36000-36020"}, {}};
    request.region = "eu";
    request.status = std::make_shared<TunnelStatus>();
  }

  void bill() { request.session = BackendSession{billing, "sess-1", "Frankfurt 1"}; }

  TunnelDeps deps() {
    TunnelDeps d;
    d.open_adapter = [this](const std::filesystem::path&) -> std::expected<std::unique_ptr<TunAdapter>, std::string> {
      if (w.fail_step == "adapter") return std::unexpected(std::string("adapter failed"));
      return std::make_unique<FakeAdapter>(w);
    };
    d.make_route_table = [this] { return std::make_shared<FakeRouteTable>(w); };
    d.open_relay = [this](const Ipv4Endpoint&) -> std::expected<std::unique_ptr<RelayLink>, std::string> {
      if (w.fail_step == "socket") return std::unexpected(std::string("socket failed"));
      return std::make_unique<FakeRelay>(w);
    };
    d.make_wake = [this]() -> std::expected<std::shared_ptr<WakeSignal>, std::string> { return wake; };
    d.make_waiter = [this](NativeHandle, const RelayLink&,
                           const WakeSignal& wake_signal) -> std::expected<std::unique_ptr<IdleWaiter>, std::string> {
      if (w.fail_step == "waiter") return std::unexpected(std::string("waiter failed"));
      return std::make_unique<FakeWaiter>(w, dynamic_cast<const FakeWake&>(wake_signal));
    };
    d.make_engine = [this](const wg::EngineConfig& config) -> std::expected<std::unique_ptr<wg::Engine>, std::string> {
      if (w.fail_step == "engine") return std::unexpected(std::string("engine failed"));
      w.log.push_back(fmt::format("engine index {}", config.local_index));
      return std::make_unique<FakeEngine>(w);
    };
    d.now = [this] { return w.now; };
    d.local_index = [] { return 42U; };
    d.player_log_path = [this](const GameProfile&) { return log_path; };
    d.run_learner = [this](const RouteLearner& learner) {
      while (!learner.stop->load()) std::this_thread::sleep_for(1ms);
      w.log.push_back("learner end");  // the tunnel thread is blocked in join meanwhile
    };
    d.start_heartbeat = [](HeartbeatJob job) { run_heartbeat(job); };
    if (record_file || claim_error) {
      d.claim_record = [this]() -> std::expected<std::unique_ptr<RecordStore>, std::string> {
        if (claim_error) return std::unexpected(*claim_error);
        return std::make_unique<test::FakeRecordStore>(record_file);
      };
    }
    d.warn = [this](std::string_view line) { warnings.emplace_back(line); };
    return d;
  }

  void run() { run_tunnel(request, deps(), control); }
  TunnelStatusView status() const { return snapshot(*request.status); }

  // Datagrams our socket sent whose first byte is the given tag, with their times.
  std::vector<nanoseconds> sent_with(char tag) const {
    std::vector<nanoseconds> out;
    for (const auto& d : w.to_relay) {
      if (!d.data.empty() && d.data[0] == tag) out.push_back(d.at);
    }
    return out;
  }
};

}  // namespace velkar::testing
