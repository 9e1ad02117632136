/*
 * Checks that the routes made for a connection are created in order, counted, and taken away again
 * without touching routes that were there before. install_connection_routes adds a bypass for the
 * relay and then one tunnel route per region network through a RouteGuard. The guard remembers
 * what it created and deletes it, newest first, in remove_all or its destructor. A fake route
 * table records the calls, so tests can make a chosen call fail or throw and compare the resulting
 * table. Access to the guard goes through lock(), which refuses once a holder has failed by
 * exception.
 */
#include "net/ipv4.hpp"
#include "tunnel/route_guard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_route_table.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

using test::FakeRouteTable;

constexpr InterfaceId kTunnel = 77;
constexpr std::uint32_t kRelay = 0xCB007105;  // 203.0.113.5

// Meant for texts that parse: value() throws on any other, which fails the test at that point.
Cidr cidr(const char* text) { return parse_cidr(text).value(); }

std::vector<Cidr> subnets(std::initializer_list<const char*> texts) {
  std::vector<Cidr> out;
  for (const char* text : texts) out.push_back(cidr(text));
  return out;
}

RouteRow tunnel_row(const char* text) {
  return RouteRow{.kind = RouteKind::Tunnel, .interface_id = kTunnel, .destination = cidr(text), .next_hop = 0,
                  .metric = kTunnelRouteMetric};
}

// Builds the wanted bypass from the table's current best route: a /32 to the relay by the
// interface and next hop that traffic to it already uses. Change table.best before calling this,
// not after.
RouteRow bypass_row(const FakeRouteTable& table) {
  return RouteRow{.kind = RouteKind::Bypass, .interface_id = table.best.interface_id, .destination = Cidr{kRelay, 32},
                  .next_hop = table.best.next_hop, .metric = kBypassRouteMetric};
}

// A guard on a fake table, along with the counts that were published. The table is shared, so it
// can still be inspected after guard.reset() has run the destructor, and it has to be declared
// first because the guard is built from it.
struct Fixture {
  std::shared_ptr<FakeRouteTable> table = std::make_shared<FakeRouteTable>();
  std::unique_ptr<RouteGuard> guard = std::make_unique<RouteGuard>(table, kTunnel);
  std::vector<std::size_t> published;

  std::expected<void, std::string> install(std::optional<std::uint32_t> relay, const std::vector<Cidr>& list) {
    return install_connection_routes(*guard, relay, list, [&](std::size_t n) { published.push_back(n); });
  }
};

TEST(RouteGuardInstall, CreatesBypassThenRegionRoutesAndPublishesTheCount) {
  Fixture f;
  ASSERT_TRUE(f.install(kRelay, subnets({"34.38.0.0/16", "35.1.2.0/24"})));
  std::vector<RouteRow> expected{bypass_row(*f.table), tunnel_row("34.38.0.0/16"), tunnel_row("35.1.2.0/24")};
  // The comparison is sensitive to order: the relay's bypass has to exist before the first region
  // route does.
  EXPECT_EQ(f.table->routes, expected);
  EXPECT_EQ(f.published, std::vector<std::size_t>{2});  // the bypass is not a tunnel destination
}

TEST(RouteGuardInstall, SubnetsNormalisingToOneNetworkMakeOneRouteAndCountOnce) {
  Fixture f;
  ASSERT_TRUE(f.install(std::nullopt, subnets({"34.38.0.0/16", "34.38.7.9/16", " 34.38.255.1/16"})));
  EXPECT_EQ(f.table->routes, std::vector<RouteRow>{tunnel_row("34.38.0.0/16")});
  EXPECT_EQ(f.published, std::vector<std::size_t>{1});
  // The duplicate is answered from the registry without asking the system again.
  EXPECT_EQ(f.table->calls.size(), 1u);
}

TEST(RouteGuardInstall, PreExistingRoutesCountButAreNeverDeleted) {
  Fixture f;
  RouteRow existing = tunnel_row("35.1.2.0/24");
  f.table->routes.push_back(existing);
  f.table->routes.push_back(bypass_row(*f.table));
  ASSERT_TRUE(f.install(kRelay, subnets({"34.38.0.0/16", "35.1.2.0/24"})));
  // The count covers the networks that now lead into the tunnel, whoever made the route.
  EXPECT_EQ(f.published, std::vector<std::size_t>{2});
  {
    auto locked = f.guard->lock();
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->installed(), std::vector<RouteRow>{tunnel_row("34.38.0.0/16")});
  }
  // Ownership decides on removal: the guard deletes what it created, and the two earlier rows stay
  // as they were.
  f.guard.reset();
  EXPECT_EQ(f.table->routes, (std::vector<RouteRow>{existing, bypass_row(*f.table)}));
}

TEST(RouteGuardInstall, NoBypassWhenTheRelayIsAlreadyRoutedThroughTheTunnel) {
  Fixture f;
  // A bypass copied from this best route would lead into the tunnel itself, so none is made.
  f.table->best = BestRoute{.interface_id = kTunnel, .next_hop = 0};
  ASSERT_TRUE(f.install(kRelay, subnets({"34.38.0.0/16"})));
  EXPECT_EQ(f.table->routes, std::vector<RouteRow>{tunnel_row("34.38.0.0/16")});
}

TEST(RouteGuardInstall, FailureOnTheThirdOfFiveSubnetsLeavesNoRouteBehind) {
  Fixture f;
  f.table->fail_at_call = 3;
  auto result = f.install(std::nullopt, subnets({"34.1.0.0/16", "34.2.0.0/16", "34.3.0.0/16", "34.4.0.0/16",
                                                 "34.5.0.0/16"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "CreateIpForwardEntry2 for 34.3.0.0/16 failed (err 87)");
  EXPECT_TRUE(f.published.empty());
  // Installation stops at the failure and does not roll back by itself. The two routes made so far
  // stay until the guard is destroyed, and no count is published.
  EXPECT_EQ(f.table->routes.size(), 2u);
  f.guard.reset();
  EXPECT_TRUE(f.table->routes.empty());
  EXPECT_EQ(f.table->deletions(), (std::vector<RouteRow>{tunnel_row("34.2.0.0/16"), tunnel_row("34.1.0.0/16")}));
}

TEST(RouteGuardInstall, BypassFailuresEndTheInstallationWithTheirText) {
  struct Case {
    std::size_t fail_at;
    const char* text;
  };
  // With a relay, the first call looks up the best route and the second creates the bypass. A
  // failure in either ends the work before any region route is tried.
  for (const Case& c : {Case{1, "GetBestRoute2 for relay 203.0.113.5 failed (err 1168)"},
                        Case{2, "CreateIpForwardEntry2 bypass 203.0.113.5/32 failed (err 87)"}}) {
    Fixture f;
    f.table->fail_at_call = c.fail_at;
    auto result = f.install(kRelay, subnets({"34.38.0.0/16"}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.text);
    EXPECT_TRUE(f.table->routes.empty());
  }
}

TEST(RouteGuard, RemoveAllDeletesNewestFirstOnceAndKeepsTheInterface) {
  Fixture f;
  ASSERT_TRUE(f.install(kRelay, subnets({"34.1.0.0/16", "34.2.0.0/16"})));
  {
    auto locked = f.guard->lock();
    ASSERT_TRUE(locked);
    // True means that this call created the route, so the guard now owns it and removes it along
    // with the installed ones.
    ASSERT_TRUE(locked->add_route(cidr("198.51.100.7/32")).value());
    locked->remove_all();
    EXPECT_EQ(locked->size(), 0u);
    EXPECT_TRUE(locked->installed().empty());
    EXPECT_EQ(locked->tunnel_interface(), kTunnel);
  }
  std::vector<RouteRow> newest_first{tunnel_row("198.51.100.7/32"), tunnel_row("34.2.0.0/16"),
                                     tunnel_row("34.1.0.0/16"), bypass_row(*f.table)};
  // Exactly the reverse of creation, which leaves the relay's bypass in place until every tunnel
  // route is gone.
  EXPECT_EQ(f.table->deletions(), newest_first);
  f.guard.reset();  // nothing is deleted twice
  EXPECT_EQ(f.table->deletions(), newest_first);
}

TEST(RouteGuard, DestructorDeletesNewestFirst) {
  Fixture f;
  ASSERT_TRUE(f.install(kRelay, subnets({"34.1.0.0/16", "34.2.0.0/16"})));
  f.guard.reset();
  EXPECT_EQ(f.table->deletions(),
            (std::vector<RouteRow>{tunnel_row("34.2.0.0/16"), tunnel_row("34.1.0.0/16"), bypass_row(*f.table)}));
  EXPECT_TRUE(f.table->routes.empty());
}

// Only the route whose delete threw stays; the others still go, and nothing
// escapes the destructor (which would end the process).
TEST(RouteGuard, ADeleteThatThrowsDoesNotStopTheOthers) {
  for (std::size_t throwing_delete : {1u, 2u, 3u}) {
    Fixture f;
    ASSERT_TRUE(f.install(kRelay, subnets({"34.1.0.0/16", "34.2.0.0/16"})));
    const std::vector<RouteRow> newest_first{tunnel_row("34.2.0.0/16"), tunnel_row("34.1.0.0/16"),
                                             bypass_row(*f.table)};
    // Counted from the calls already made. Installing took four (lookup, bypass, two subnets), so
    // the first delete is call 5 and the third is call 7.
    f.table->fail_at_call = f.table->calls.size() + throwing_delete;
    f.table->throw_instead = true;
    f.guard.reset();
    // The delete that threw is in this list as well: it was attempted, and those after it followed
    // in the usual order.
    EXPECT_EQ(f.table->deletions(), newest_first) << throwing_delete;
    EXPECT_EQ(f.table->routes, std::vector<RouteRow>{newest_first[throwing_delete - 1]}) << throwing_delete;
  }
}

TEST(RouteGuard, AddRouteReportsCreationOnlyOnceAndRetriesAfterAFailure) {
  Fixture f;
  f.table->fail_at_call = 1;
  // Held to the end of the test. Being declared after f, it is destroyed before the guard it
  // locks.
  auto locked = f.guard->lock();
  ASSERT_TRUE(locked);
  EXPECT_FALSE(locked->add_route(cidr("198.51.100.7/32")));
  // A failed creation must not enter the registry, or the next attempt would be taken for a
  // duplicate and the route would stay missing.
  EXPECT_EQ(locked->size(), 0u);
  EXPECT_EQ(locked->add_route(cidr("198.51.100.7/32")), true);
  EXPECT_EQ(locked->add_route(cidr("198.51.100.7/32")), false);
  // The failed and the successful creation make two calls; the third add_route is answered from
  // the registry.
  EXPECT_EQ(f.table->calls.size(), 2u);
}

TEST(RouteGuard, AHolderFailingUnderTheLockPoisonsItButRoutesStillGo) {
  Fixture f;
  ASSERT_TRUE(f.install(std::nullopt, subnets({"34.1.0.0/16"})));
  f.table->fail_at_call = 2;
  f.table->throw_instead = true;
  // The lock is taken inside the braces so that the exception destroys it on the way out; that is
  // how the guard learns that its holder failed.
  EXPECT_THROW(
      {
        auto locked = f.guard->lock();
        ASSERT_TRUE(locked);
        (void)locked->add_route(cidr("34.2.0.0/16"));
      },
      std::runtime_error);
  EXPECT_TRUE(f.guard->poisoned());
  auto again = f.guard->lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "route guard lock poisoned");
  // An installation goes through the same lock, so it reports the same text instead of adding
  // routes to a registry that may be half updated.
  auto install = f.install(std::nullopt, subnets({"34.9.0.0/16"}));
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "route guard lock poisoned");
  f.guard.reset();
  EXPECT_TRUE(f.table->routes.empty());
}

TEST(RouteTableTexts, MtuChoice) {
  struct Case {
    std::uint32_t wireguard, profile, expected;
  };
  // The smaller of the two values wins, but never less than 1280: 1420 and 1380 give 1380, while
  // 1200 and 1380 are raised to 1280, as are two zeros.
  for (const Case& c : {Case{1420, 1380, 1380}, Case{1200, 1380, 1280}, Case{1420, 1500, 1420}, Case{0, 0, 1280}}) {
    EXPECT_EQ(choose_tunnel_mtu(c.wireguard, c.profile), c.expected) << c.wireguard << " " << c.profile;
  }
}

}  // namespace
}  // namespace velkar
