// The tunnel record: what a killed run leaves behind, and the sweep at the next
// start that undoes exactly that and nothing else.
#include "tunnel/tunnel_recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "net/ipv4.hpp"
#include "support/fake_record_store.hpp"
#include "support/fake_route_table.hpp"
#include "tunnel/route_guard.hpp"

namespace velkar {
namespace {

using test::FakeRecordStore;
using test::FakeRouteTable;
using test::RecordFileState;

constexpr InterfaceId kTunnel = 77;
constexpr std::uint32_t kRelay = 0xC6336401;  // 198.51.100.1

Cidr cidr(const char* text) { return parse_cidr(text).value(); }

RouteRow row(const char* destination, InterfaceId interface_id, const char* next_hop, std::uint32_t metric) {
  return RouteRow{.kind = RouteKind::Tunnel, .interface_id = interface_id, .destination = cidr(destination),
                  .next_hop = parse_ipv4(next_hop).value(), .metric = metric};
}

// The bypass the fake table's best route gives for kRelay, and a region route.
const RouteRow kBypass = row("198.51.100.1/32", 2, "192.0.2.1", kBypassRouteMetric);
const RouteRow kRegion = row("192.0.2.0/24", kTunnel, "0.0.0.0", kTunnelRouteMetric);

std::string record_text(std::vector<std::string> sessions, std::vector<RouteRow> routes) {
  return format_tunnel_record(TunnelRecord{std::move(sessions), std::move(routes)});
}

// Notes each stop; the stops come from threads of the sweep's own.
class StopLog final : public SessionBilling {
 public:
  std::expected<HeartbeatResp, std::string> heartbeat(std::string_view, std::uint64_t, std::uint64_t) const override {
    return std::unexpected(std::string("not used"));
  }
  std::expected<StopSessionResp, std::string> stop_session(std::string_view id, std::string_view reason,
                                                           std::uint64_t tx, std::uint64_t rx) const override {
    std::lock_guard lock(mutex_);
    stops_.push_back(fmt::format("{} {} {} {}", id, reason, tx, rx));
    return std::unexpected(std::string("backend unreachable"));  // the sweep does not depend on the answer
  }
  std::vector<std::string> stops() const {
    std::lock_guard lock(mutex_);
    auto sorted = stops_;
    std::ranges::sort(sorted);
    return sorted;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> stops_;
};

// A backend that answers no stop until `open` (or until `answer_when` stops
// have arrived, all waiting together: only a sweep that sends them in parallel
// gets its answers). Owned jointly with the sweep's threads, which may outlive
// the sweep; the test opens it before it ends.
class SilentBackend final : public SessionBilling {
 public:
  explicit SilentBackend(std::size_t answer_when = 0) : answer_when_(answer_when) {}
  std::expected<HeartbeatResp, std::string> heartbeat(std::string_view, std::uint64_t, std::uint64_t) const override {
    return std::unexpected(std::string("not used"));
  }
  std::expected<StopSessionResp, std::string> stop_session(std::string_view, std::string_view, std::uint64_t,
                                                           std::uint64_t) const override {
    std::unique_lock lock(mutex_);
    ++arrived_;
    if (answer_when_ != 0 && arrived_ >= answer_when_) open_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    return std::unexpected(std::string("timed out"));
  }
  void open() const {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::size_t arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::size_t answer_when_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::size_t arrived_ = 0;
  mutable bool open_ = false;
};

struct Recorded {
  std::shared_ptr<RecordFileState> file = std::make_shared<RecordFileState>();
  std::vector<std::string> warnings;
  std::shared_ptr<TunnelRecorder> recorder = std::make_shared<TunnelRecorder>(
      std::make_unique<FakeRecordStore>(file), [this](std::string_view line) { warnings.emplace_back(line); });
};

TEST(TunnelRecordText, RoundTripsEveryField) {
  const TunnelRecord record{{"s_1", "s_2"},
                            {kBypass, row("10.0.0.0/8", 0x0006000000000042ULL, "0.0.0.0", 4294967295U)}};
  const auto back = parse_tunnel_record(format_tunnel_record(record));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->sessions, record.sessions);
  ASSERT_EQ(back->routes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(same_route(back->routes[i], record.routes[i])) << i;
}

// A record that does not read exactly is not acted on: each of these is damaged.
TEST(TunnelRecordText, AnythingButAWellFormedRecordIsDamaged) {
  auto route_with = [](std::string destination, std::string interface_id, std::string next_hop, std::string metric) {
    std::string r = "{";
    if (!destination.empty()) r += R"("destination": )" + destination + ", ";
    if (!interface_id.empty()) r += R"("interface": )" + interface_id + ", ";
    if (!next_hop.empty()) r += R"("next_hop": )" + next_hop + ", ";
    if (!metric.empty()) r += R"("metric": )" + metric + ", ";
    r.resize(r.size() - 2);
    return r + "}";
  };
  const std::string route = route_with(R"("198.51.100.1/32")", "2", R"("192.0.2.1")", "1");
  auto with_route = [](std::string r) { return R"({"sessions": [], "routes": [)" + r + "]}"; };
  const std::vector<std::pair<std::string, std::string>> cases{
      {"empty file", ""},
      {"cut short by a power loss", R"({"sessions": [], "routes": [{"destination": "198.51)"},
      {"not an object", "[]"},
      {"repeated key", R"({"sessions": [], "sessions": [], "routes": []})"},
      {"no routes", R"({"sessions": []})"},
      {"no sessions", R"({"routes": []})"},
      {"empty session id", R"({"sessions": [""], "routes": []})"},
      {"session not text", R"({"sessions": [7], "routes": []})"},
      {"route not an object", with_route("7")},
      {"host bits set", with_route(route_with(R"("198.51.100.1/24")", "2", R"("192.0.2.1")", "1"))},
      {"bad prefix", with_route(route_with(R"("198.51.100.1/33")", "2", R"("192.0.2.1")", "1"))},
      {"next hop not IPv4", with_route(route_with(R"("198.51.100.1/32")", "2", R"("gw")", "1"))},
      {"negative metric", with_route(route_with(R"("198.51.100.1/32")", "2", R"("192.0.2.1")", "-1"))},
      {"interface as text", with_route(route_with(R"("198.51.100.1/32")", R"("2")", R"("192.0.2.1")", "1"))},
      {"missing metric", with_route(route_with(R"("198.51.100.1/32")", "2", R"("192.0.2.1")", ""))},
      {"second route bad", with_route(route + R"(, {"destination": "x"})")},
  };
  EXPECT_TRUE(parse_tunnel_record(with_route(route))) << "the well-formed base case";
  for (const auto& [name, text] : cases) EXPECT_FALSE(parse_tunnel_record(text)) << name;
}

struct SweepCase {
  std::string name;
  std::optional<std::string> file;  // absent: no record file
  std::optional<std::string> read_error;
  std::vector<RouteRow> system;     // routes present at the start
  bool billing;
  std::vector<RouteRow> deleted;    // in this order
  std::vector<RouteRow> system_after;
  std::vector<std::string> stops;
  std::optional<std::string> file_after;
  std::vector<std::string> warning_prefixes;
};

TEST(TunnelRecorderSweep, UndoesExactlyWhatTheRecordNames) {
  const RouteRow hand_metric = row("198.51.100.1/32", 2, "192.0.2.1", 10);   // same destination, set up by hand
  const RouteRow hand_interface = row("198.51.100.1/32", 3, "192.0.2.1", 1);  // same destination, other interface
  const RouteRow second = row("203.0.113.0/24", kTunnel, "0.0.0.0", kTunnelRouteMetric);
  const std::string leftover = record_text({"s_old"}, {kBypass, kRegion, second});
  const std::vector<SweepCase> cases{
      {"routes newest first, sessions stopped",
       leftover, {}, {kBypass, second, hand_metric, hand_interface}, true,
       {second, kBypass}, {hand_metric, hand_interface},
       {"s_old failback_or_error 0 0"}, std::nullopt, {}},
      // The region route went with its interface: it is not looked for twice.
      {"only hand-made routes left",
       leftover, {}, {hand_metric, hand_interface}, true,
       {}, {hand_metric, hand_interface}, {"s_old failback_or_error 0 0"}, std::nullopt, {}},
      {"no backend: the session waits for a start that has one",
       leftover, {}, {kBypass}, false,
       {kBypass}, {}, {}, record_text({"s_old"}, {}), {}},
      {"damaged", R"({"sessions": [], "routes": [{"destination": "198.51)", {}, {kBypass}, true,
       {}, {kBypass}, {}, std::nullopt,
       {"WARNING: ignoring the damaged tunnel record /state/Velkar/tunnel-record.json ("}},
      {"unreadable", leftover, "Permission denied", {kBypass}, true,
       {}, {kBypass}, {}, leftover,
       {"WARNING: cannot read the tunnel record /state/Velkar/tunnel-record.json (Permission denied)"}},
      {"no record", std::nullopt, {}, {kBypass}, true, {}, {kBypass}, {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    Recorded r;
    r.file->text = c.file;
    r.file->read_error = c.read_error;
    FakeRouteTable table;
    table.routes = c.system;
    auto billing = std::make_shared<StopLog>();
    r.recorder->sweep_leftovers(table, c.billing ? billing : nullptr);
    EXPECT_EQ(table.deletions(), c.deleted) << c.name;
    EXPECT_EQ(table.routes, c.system_after) << c.name;
    EXPECT_EQ(billing->stops(), c.stops) << c.name;
    EXPECT_EQ(r.file->text, c.file_after) << c.name;
    ASSERT_EQ(r.warnings.size(), c.warning_prefixes.size()) << c.name;
    for (std::size_t i = 0; i < r.warnings.size(); ++i) {
      EXPECT_TRUE(r.warnings[i].starts_with(c.warning_prefixes[i])) << c.name << ": " << r.warnings[i];
    }
  }
}

// A lookup that fails cannot show the route is ours: it is left alone.
TEST(TunnelRecorderSweep, FailedLookupDeletesNothing) {
  Recorded r;
  r.file->text = record_text({}, {kBypass});
  FakeRouteTable table;
  table.routes = {kBypass};
  table.fail_at_call = 1;
  r.recorder->sweep_leftovers(table, nullptr);
  EXPECT_TRUE(table.deletions().empty());
  EXPECT_EQ(table.routes, std::vector<RouteRow>{kBypass});
}

std::vector<std::string> call_names(const FakeRouteTable& table) {
  std::vector<std::string> names;
  for (const auto& call : table.calls) names.push_back(call.name);
  return names;
}

std::vector<std::string> session_ids(std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) ids.push_back(fmt::format("s_{}", i));
  return ids;
}

std::vector<RouteRow> host_routes(std::size_t count) {
  std::vector<RouteRow> rows;
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back(RouteRow{.kind = RouteKind::Tunnel, .interface_id = kTunnel,
                            .destination = Cidr{0x0A000000U + static_cast<std::uint32_t>(i), 32}});
  }
  return rows;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A record beyond what one may hold is refused whole, at once, with one line.
TEST(TunnelRecorderSweep, ARecordBeyondItsBoundsIsRefusedWithOneWarning) {
  struct Case {
    std::string name;
    std::size_t sessions, routes;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"sessions", kRecordSessionLimit + 1, 0, "more than 64 sessions"},
      {"routes", 0, kRecordRouteLimit + 1, "more than 1024 routes"},
      {"10,000 routes", 0, 10000, "more than 1024 routes"},
      {"1,000 sessions", 1000, 0, "more than 64 sessions"},
  };
  for (const auto& c : cases) {
    Recorded r;
    r.file->text = record_text(session_ids(c.sessions), host_routes(c.routes));
    FakeRouteTable table;
    table.routes = host_routes(std::min<std::size_t>(c.routes, 16));
    auto billing = std::make_shared<StopLog>();
    const auto started = std::chrono::steady_clock::now();
    r.recorder->sweep_leftovers(table, billing);
    const double took = seconds_since(started);
    EXPECT_LT(took, 5.0) << c.name;
    std::printf("[ measured ] refusing a record of %s: %.3f s\n", c.name.c_str(), took);
    EXPECT_TRUE(table.calls.empty()) << c.name;
    EXPECT_TRUE(billing->stops().empty()) << c.name;
    EXPECT_FALSE(r.file->text.has_value()) << c.name;
    ASSERT_EQ(r.warnings.size(), 1u) << c.name;
    EXPECT_EQ(r.warnings[0], "WARNING: ignoring the damaged tunnel record /state/Velkar/tunnel-record.json (" +
                                 c.reason + "); nothing to clean up");
  }
}

// A full record at its bounds is swept with one look at the table.
TEST(TunnelRecorderSweep, AFullRecordIsSweptWithOneLookAtTheTable) {
  Recorded r;
  const auto rows = host_routes(kRecordRouteLimit);
  r.file->text = record_text({}, rows);
  FakeRouteTable table;
  table.routes = rows;
  r.recorder->sweep_leftovers(table, nullptr);
  EXPECT_TRUE(table.routes.empty());
  EXPECT_EQ(std::ranges::count(call_names(table), "has_routes"), 1);
  EXPECT_EQ(std::ranges::count(call_names(table), "has_route"), 0);
}

// Leftover sessions are stopped in parallel: this backend answers only once all
// eight stops are waiting together.
TEST(TunnelRecorderSweep, LeftoverSessionsAreStoppedInParallel) {
  Recorded r;
  r.file->text = record_text(session_ids(kLeftoverStopWorkers), {});
  auto backend = std::make_shared<SilentBackend>(kLeftoverStopWorkers);
  FakeRouteTable table;
  r.recorder->sweep_leftovers(table, backend, nullptr, std::chrono::seconds(60));
  EXPECT_EQ(backend->arrived(), kLeftoverStopWorkers);
  EXPECT_FALSE(r.file->text.has_value()) << *r.file->text;
}

// A backend that never answers holds the start up only to the deadline, and a
// stop request (Ctrl+C) ends the wait at once; the sessions it did not hear
// back about stay recorded for the next start.
TEST(TunnelRecorderSweep, ASilentBackendHoldsTheStartOnlyToTheDeadlineOrAStop) {
  struct Case {
    std::string name;
    std::chrono::milliseconds deadline;
    std::chrono::milliseconds stop_after;  // 0: no stop request
  };
  const std::vector<Case> cases{
      {"deadline", std::chrono::milliseconds(300), std::chrono::milliseconds(0)},
      {"stop request", std::chrono::milliseconds(60000), std::chrono::milliseconds(200)},
  };
  for (const auto& c : cases) {
    Recorded r;
    r.file->text = record_text(session_ids(kRecordSessionLimit), {kBypass});
    auto backend = std::make_shared<SilentBackend>();
    FakeRouteTable table;
    table.routes = {kBypass};
    std::atomic<bool> stop{false};
    std::thread stopper;
    if (c.stop_after.count() > 0) {
      stopper = std::thread([&] {
        std::this_thread::sleep_for(c.stop_after);
        stop.store(true);
      });
    }
    const auto started = std::chrono::steady_clock::now();
    r.recorder->sweep_leftovers(table, backend, &stop, c.deadline);
    const double took = seconds_since(started);
    if (stopper.joinable()) stopper.join();
    std::printf("[ measured ] 64 sessions, silent backend, %s: the sweep ended after %.3f s\n", c.name.c_str(),
                took);
    EXPECT_LT(took, 10.0) << c.name;
    EXPECT_EQ(table.deletions(), std::vector<RouteRow>{kBypass}) << c.name;
    EXPECT_LE(backend->arrived(), kLeftoverStopWorkers) << c.name << ": one stop per worker at a time";
    ASSERT_TRUE(r.file->text) << c.name;
    EXPECT_EQ(parse_tunnel_record(*r.file->text).value().sessions, session_ids(kRecordSessionLimit)) << c.name;
    backend->open();
  }
}

// A stop request before the sweep reaches a route leaves it recorded, untouched.
TEST(TunnelRecorderSweep, AStopRequestLeavesTheRestRecorded) {
  Recorded r;
  r.file->text = record_text({"s_old"}, {kBypass, kRegion});
  FakeRouteTable table;
  table.routes = {kBypass, kRegion};
  std::atomic<bool> stop{true};
  r.recorder->sweep_leftovers(table, std::make_shared<StopLog>(), &stop);
  EXPECT_TRUE(table.deletions().empty());
  ASSERT_TRUE(r.file->text);
  const auto left = parse_tunnel_record(*r.file->text).value();
  EXPECT_EQ(left.sessions, std::vector<std::string>{"s_old"});
  EXPECT_EQ(left.routes, (std::vector<RouteRow>{kBypass, kRegion}));
}

struct GuardFixture {
  Recorded r;
  std::shared_ptr<FakeRouteTable> table = std::make_shared<FakeRouteTable>();
  std::unique_ptr<RouteGuard> guard;

  GuardFixture() {
    // Each write shows among the table's calls, with what the file then names.
    r.file->on_write = [this] { table->calls.push_back({"record written", {}}); };
    guard = std::make_unique<RouteGuard>(table, kTunnel, r.recorder);
  }
  std::expected<void, std::string> install(std::vector<Cidr> region) {
    return install_connection_routes(*guard, kRelay, region, nullptr);
  }
  std::vector<RouteRow> recorded() const {
    if (!r.file->text) return {};
    return parse_tunnel_record(*r.file->text).value().routes;
  }
};


TEST(TunnelRecorderGuard, EachRouteIsRecordedBeforeItIsAdded) {
  GuardFixture f;
  ASSERT_TRUE(f.install({cidr("192.0.2.0/24")}));
  EXPECT_EQ(call_names(*f.table), (std::vector<std::string>{"best_route", "has_route", "record written", "add_route",
                                                            "has_route", "record written", "add_route"}));
  EXPECT_EQ(f.recorded(), (std::vector<RouteRow>{kBypass, kRegion}));
}

// What a kill leaves is the record as it is then; the next start deletes the
// routes still there exactly as recorded. On Linux the tunnel's own routes went
// with its interface; the bypass stayed, next to one set up by hand with
// another metric.
TEST(TunnelRecorderGuard, AKilledRunIsSweptExactlyAtTheNextStart) {
  GuardFixture killed;
  ASSERT_TRUE(killed.install({cidr("192.0.2.0/24")}));
  const std::optional<std::string> left_behind = killed.r.file->text;

  const RouteRow by_hand = row("198.51.100.1/32", 2, "192.0.2.1", 50);
  Recorded next;
  next.file->text = left_behind;
  FakeRouteTable system;
  system.routes = {kBypass, by_hand};
  next.recorder->sweep_leftovers(system, nullptr);
  EXPECT_EQ(system.deletions(), std::vector<RouteRow>{kBypass});
  EXPECT_EQ(system.routes, std::vector<RouteRow>{by_hand});
  EXPECT_FALSE(next.file->text.has_value());
}

// A route that was there before is neither recorded nor deleted, also not by a
// sweep after a kill; one that failed to be added leaves no record either.
TEST(TunnelRecorderGuard, RoutesTheProgramDidNotCreateStayOutOfTheRecord) {
  GuardFixture f;
  f.table->routes = {kRegion};
  ASSERT_TRUE(f.install({cidr("192.0.2.0/24")}));
  // Not even for a moment: a kill between a write and its undoing would count.
  EXPECT_EQ(call_names(*f.table), (std::vector<std::string>{"best_route", "has_route", "record written", "add_route",
                                                            "has_route", "add_route"}));
  EXPECT_EQ(f.recorded(), std::vector<RouteRow>{kBypass});

  GuardFixture failing;
  failing.r.file->on_write = nullptr;  // count the table's own calls only
  failing.table->fail_at_call = 5;     // best, has, add (bypass), has, add (region)
  EXPECT_FALSE(failing.install({cidr("192.0.2.0/24")}));
  EXPECT_EQ(failing.recorded(), std::vector<RouteRow>{kBypass});
}

// A run that reaches the record's bound keeps its routes, records no more and
// says so once: the record stays one the next start accepts.
TEST(TunnelRecorderGuard, AFullRecordTakesNoMoreRoutes) {
  Recorded r;
  for (const RouteRow& route : host_routes(kRecordRouteLimit)) ASSERT_TRUE(r.recorder->record_route(route));
  EXPECT_FALSE(r.recorder->record_route(kBypass));
  EXPECT_FALSE(r.recorder->record_route(kRegion));
  EXPECT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.recorder->current().routes.size(), kRecordRouteLimit);
  EXPECT_TRUE(parse_tunnel_record(r.file->text.value()));
}

TEST(TunnelRecorderGuard, RemovingTheRoutesRemovesTheRecord) {
  GuardFixture f;
  ASSERT_TRUE(f.install({cidr("192.0.2.0/24"), cidr("203.0.113.0/24")}));
  const int writes = f.r.file->writes;
  {
    auto locked = f.guard->lock();
    ASSERT_TRUE(locked);
    locked->remove_all();
  }
  EXPECT_FALSE(f.r.file->text.has_value());
  EXPECT_EQ(f.r.file->writes, writes + 1);  // one write for the whole removal
  f.guard.reset();
  EXPECT_EQ(f.r.file->writes, writes + 1);
}

// A record that cannot be written costs the crash clean-up, not the connection:
// the routes are added and one warning says what is at stake.
TEST(TunnelRecorderGuard, AnUnwritableRecordWarnsOnceAndTheRoutesGoOn) {
  GuardFixture f;
  f.r.file->write_error = "No space left on device";
  ASSERT_TRUE(f.install({cidr("192.0.2.0/24"), cidr("203.0.113.0/24")}));
  EXPECT_EQ(f.table->routes.size(), 3u);
  ASSERT_EQ(f.r.warnings.size(), 1u);
  EXPECT_EQ(f.r.warnings[0],
            "WARNING: cannot write the tunnel record /state/Velkar/tunnel-record.json (No space left on device); a "
            "crash now would leave routes behind");
}

}  // namespace
}  // namespace velkar
