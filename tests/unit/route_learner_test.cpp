/*
 * Checks how game servers named in a log become single-address routes, from the yes/no rule to a
 * running learner thread. test_profile and test_learner supply the fixed rules; LearnerFixture
 * adds a RouteGuard over a fake route table. Events then go through handle_learner_event, and the
 * tests compare the table, the guard and the shared status. The thread tests start one step
 * earlier, from lines appended to a log file, and must stop and join the thread before they read
 * the results.
 */
#include "game/route_learner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "net/ipv4.hpp"
#include "support/fake_route_table.hpp"
#include "support/scoped_env.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

// value() throws when the text does not parse, so a mistyped test address fails the test instead
// of being compared as some number.
std::uint32_t ip(const char* text) { return parse_ipv4(text).value(); }

// Unparsable subnets sit beside good ones on purpose: each decision made with this profile also
// shows that a bad entry is passed over without disabling its neighbours.
GameProfile test_profile() {
  GameProfile profile;
  profile.regions["eu"] = RegionProfile{.label = "Europe",
                                        .probe_ip = "198.51.100.1",
                                        .subnets = {"34.38.0.0/16", "not-a-cidr"},
                                        .udp_ports = {},
                                        .hostname_contains = {"-eu-", "game-center", "Caps-Only"}};
  profile.regions["us"] = RegionProfile{.label = "America", .subnets = {"35.0.0.0/8", "bad/99"}};
  profile.always_exclude_subnets = {{"66.22.192.0/18", "voice chat"}, {"nonsense", "ignored"}};
  return profile;
}

// The profile is the same for each region name, so a name it does not list gives a learner without
// rules of its own. routes stays null here; tests that handle events need LearnerFixture, which
// fills it.
RouteLearner test_learner(std::string region = "eu") {
  return RouteLearner{.log_path = {},
                      .profile = test_profile(),
                      .region = std::move(region),
                      .status = std::make_shared<TunnelStatus>(),
                      .routes = nullptr,
                      .stop = std::make_shared<std::atomic<bool>>(false),
                      .relay = ip("203.0.113.5")};
}

TEST(ShouldRoute, DecisionRules) {
  struct Case {
    const char* address;
    const char* host;
    bool routed;
  };
  const Case cases[] = {
      {"52.1.1.1", "Lobby-EU-7", true},
      {"52.1.1.1", "Lobby-US-7", false},            // host name not the region's
      {"52.1.1.1", "GAME-CENTER.example", true},    // compared in lower case
      {"52.1.1.1", "Caps-Only-1", false},           // an entry with capitals never matches
      {"34.38.9.9", "Lobby-EU-7", false},           // already covered by the region's subnet
      {"35.1.2.3", "Lobby-EU-7", false},            // another region's subnet
      {"66.22.200.1", "voice-eu-1", false},         // never tunnelled
      {"203.0.113.5", "relay-eu-1", false},         // the relay itself
      {"203.0.113.6", "relay-eu-1", true},
      {"192.168.1.10", "lobby-eu-1", false},
      {"100.100.0.1", "lobby-eu-1", false},
      {"100.128.0.1", "lobby-eu-1", true},          // just past 100.64.0.0/10
      {"239.1.1.1", "lobby-eu-1", false},
      {"10.0.0.1", "lobby-eu-1", false},
      {"127.0.0.1", "lobby-eu-1", false},
      {"169.254.1.1", "lobby-eu-1", false},
      {"172.31.255.255", "lobby-eu-1", false},
      {"172.32.0.1", "lobby-eu-1", true},           // just past 172.16.0.0/12
      {"0.0.0.0", "lobby-eu-1", false},
      {"255.255.255.255", "lobby-eu-1", false},
  };
  RouteLearner learner = test_learner();
  for (const Case& c : cases) {
    EXPECT_EQ(should_route(learner, ip(c.address), c.host), c.routed) << c.address << " " << c.host;
  }
}

TEST(ShouldRoute, WithoutHostRulesEveryHostPasses) {
  RouteLearner unknown_region = test_learner("asia");
  EXPECT_TRUE(should_route(unknown_region, ip("52.1.1.1"), "anything"));
  EXPECT_FALSE(should_route(unknown_region, ip("35.1.2.3"), "anything")) << "every listed region is 'other'";
  RouteLearner no_list = test_learner();
  no_list.profile.regions["eu"].hostname_contains.clear();
  EXPECT_TRUE(should_route(no_list, ip("52.1.1.1"), ""));
  RouteLearner no_relay = test_learner();
  // DecisionRules refuses this same address and host. Routing them once relay is unset shows that
  // the refusal comes from that field and not from a fixed range.
  no_relay.relay.reset();
  EXPECT_TRUE(should_route(no_relay, ip("203.0.113.5"), "relay-eu-1"));
}

struct LearnerFixture {
  // Must be declared before learner, whose initializer reads table: members are initialised in
  // declaration order.
  std::shared_ptr<test::FakeRouteTable> table = std::make_shared<test::FakeRouteTable>();
  RouteLearner learner = [this] {
    RouteLearner l = test_learner();
    // The interface id 9 is repeated in the row that the existing-route test puts in the table;
    // change both together.
    l.routes = std::make_shared<RouteGuard>(table, 9);
    return l;
  }();

  // The fallback address would pass the address rules too, so a test that finds exactly one route
  // also shows that only primary_ip is routed.
  static LogEvent resolved(const char* address, const char* host = "lobby-eu-1") {
    return ServerResolved{.role = "R", .hostname = host, .primary_ip = ip(address), .fallback_ip = ip("52.9.9.9")};
  }
  TunnelStatusView status() const { return snapshot(*learner.status); }
  // Counts attempts, including those that fail or throw, so it can exceed the number of rows in
  // the table.
  std::size_t route_calls() const {
    return std::ranges::count_if(table->calls, [](const auto& call) { return call.name == "add_route"; });
  }
};

TEST(RouteLearnerEvents, ASameServerTwiceMakesOneRouteAndCountsOnce) {
  LearnerFixture f;
  handle_learner_event(f.learner, LearnerFixture::resolved("52.1.1.1"));
  handle_learner_event(f.learner, LearnerFixture::resolved("52.1.1.1"));
  EXPECT_EQ(f.table->routes.size(), 1u);
  EXPECT_EQ(f.table->routes[0].destination, (Cidr{ip("52.1.1.1"), 32}));
  EXPECT_EQ(f.status().route_count, 1u);
  EXPECT_EQ(f.status().learned_routes, 1u);
  EXPECT_EQ(f.status().game_server, "52.1.1.1 (R)");
}

TEST(RouteLearnerEvents, AnExistingSystemRouteCountsButIsNotLearnedNorRemoved) {
  LearnerFixture f;
  RouteRow existing{.kind = RouteKind::Tunnel, .interface_id = 9, .destination = Cidr{ip("52.1.1.1"), 32}};
  f.table->routes.push_back(existing);
  handle_learner_event(f.learner, LearnerFixture::resolved("52.1.1.1"));
  EXPECT_EQ(f.status().learned_routes, 0u);
  {
    // The inner block lets go of the lock before routes.reset() gives up the registry it belongs
    // to.
    auto locked = f.learner.routes->lock();
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->size(), 1u);
  }
  f.learner.routes.reset();
  EXPECT_EQ(f.table->routes, std::vector<RouteRow>{existing});
}

TEST(RouteLearnerEvents, OnlyResolvedServersThatPassTheRulesAreRouted) {
  LearnerFixture f;
  // A ping or a connecting peer carries no host name, so it changes the displayed server but never
  // asks for a route.
  handle_learner_event(f.learner, ServerPing{.role = "R", .ip = ip("52.1.1.2"), .ping_ms = 57});
  EXPECT_EQ(f.status().game_server, "52.1.1.2 (R)");
  EXPECT_EQ(f.status().game_ping_ms, 57u);
  handle_learner_event(f.learner, PeerConnecting{.role = "R", .ip = ip("52.1.1.3"), .port = 7777});
  EXPECT_EQ(f.status().game_server, "52.1.1.3:7777 (R)");
  handle_learner_event(f.learner, LearnerFixture::resolved("34.38.1.1"));  // inside the region
  handle_learner_event(f.learner, LearnerFixture::resolved("52.1.1.4", "Lobby-US-1"));
  // Zero attempts, not just zero rows: both servers were refused before the table was reached.
  EXPECT_EQ(f.route_calls(), 0u);
  EXPECT_EQ(f.status().route_count, 0u);
  EXPECT_EQ(f.status().learned_routes, 0u);
}

TEST(RouteLearnerEvents, FailuresAndAPoisonedRegistryAreSilent) {
  LearnerFixture f;
  // First failure mode: add_route reports an error. The event handler must return normally and
  // leave the learned count alone.
  f.table->fail_at_call = 1;
  handle_learner_event(f.learner, LearnerFixture::resolved("52.1.1.1"));
  EXPECT_EQ(f.status().learned_routes, 0u);
  // Another holder (the tunnel thread) fails while holding the lock.
  f.table->fail_at_call = 2;
  f.table->throw_instead = true;
  try {
    // locked lives inside the try block, so the exception unwinds through it while the lock is
    // held. That is what poisons the registry.
    auto locked = f.learner.routes->lock();
    (void)locked->add_route(Cidr{ip("52.1.1.2"), 32});
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(f.learner.routes->poisoned());
  handle_learner_event(f.learner, LearnerFixture::resolved("52.1.1.3"));
  EXPECT_EQ(f.route_calls(), 2u) << "a poisoned registry is skipped";
  EXPECT_EQ(f.status().game_server, "52.1.1.3 (R)") << "the display is still updated";
}

// The host contains "-eu-" and so passes the test learner's host rule, leaving the address to
// decide. The newline keeps repeated appends on separate lines.
std::string resolved_line(const std::string& address) {
  return "[Network] ConnectUpdater.GetAddress completed id=R host=lobby-eu-1 addresses=" + address + "\n";
}

// Appends a line at a time until `done` holds (false if it never does): the
// follower takes the file's end as its start on its first poll, and lines
// written before that are not news.
template <typename LineFor, typename Done>
bool append_until(const std::filesystem::path& log, LineFor line_for, Done done) {
  // Gives up after 100 waits of 200 ms, about 20 seconds. The stream closes before each wait, so
  // the line has left its buffer by the time the follower polls.
  for (int attempt = 0; attempt < 100; ++attempt) {
    { std::ofstream(log, std::ios::app) << line_for(attempt); }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (done()) return true;
  }
  return false;
}

TEST(RouteLearnerThread, LearnsOnlyServersLoggedAfterItStarted) {
  test::TempDir dir;
  LearnerFixture f;
  f.learner.log_path = dir.path() / "Player.log";
  { std::ofstream(f.learner.log_path) << resolved_line("52.1.1.1"); }
  std::thread thread([&] { run_route_learner(f.learner); });
  const bool learned = append_until(
      f.learner.log_path, [](int) { return resolved_line("52.2.2.2"); },
      [&] { return f.status().learned_routes > 0; });
  // Stop and join come before the assertion: ASSERT_TRUE leaves the test on failure, and
  // destroying a std::thread that is still joinable terminates the process.
  f.learner.stop->store(true);
  thread.join();
  ASSERT_TRUE(learned);
  auto locked = f.learner.routes->lock();
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->installed().size(), 1u);
  EXPECT_EQ(locked->installed()[0].destination, (Cidr{ip("52.2.2.2"), 32}));
}

// A throw under the registry's lock ends the learner by itself (no stop needed)
// instead of the process: reported once, the registry left poisoned, and the
// route it had learned still deleted when the registry goes.
TEST(RouteLearnerThread, AThrowEndsTheLearnerAndIsReported) {
  test::TempDir dir;
  LearnerFixture f;
  f.learner.log_path = dir.path() / "Player.log";
  { std::ofstream{f.learner.log_path}; }
  f.table->fail_at_call = 2;  // the second learned server
  f.table->throw_instead = true;
  std::atomic<int> failures = 0;
  std::atomic<bool> returned = false;
  f.learner.on_failure = [&] { failures += 1; };
  std::thread thread([&] {
    run_route_learner(f.learner);
    returned = true;
  });
  const bool reported = append_until(
      f.learner.log_path, [](int attempt) { return resolved_line("52.3.3." + std::to_string(attempt + 1)); },
      [&] { return returned.load(); });
  // Needed only if the learner failed to end by itself; without it join would then hang instead of
  // letting the assertion report the failure.
  f.learner.stop->store(true);
  thread.join();
  ASSERT_TRUE(reported);
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(f.learner.routes->poisoned());
  EXPECT_EQ(f.status().learned_routes, 1u);
  ASSERT_EQ(f.table->routes.size(), 1u);
  // A copy, because resetting the registry removes this row from the vector.
  const RouteRow learned = f.table->routes[0];
  f.learner.routes.reset();
  EXPECT_TRUE(f.table->routes.empty());
  EXPECT_EQ(f.table->deletions(), std::vector<RouteRow>{learned});
}

}  // namespace
}  // namespace velkar
