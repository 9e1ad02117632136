// The IP Helper route table against stand-in libraries: the fields each call
// sets, the "already exists" rule, the failure texts, and a module that lacks
// functions (as Wine's does) without the process aborting.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include <array>
#include <filesystem>
#include <string>

#include "net/ipv4.hpp"
#include "platform/windows/iphelper_routes.hpp"
#include "windows/fake_ip_helper.hpp"
#include "tunnel/route_guard.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

using test::beside_test;
using test::FakeIpHelper;
using test::kTunnelLuid;
using test::kUplinkLuid;
using test::Results;

// "A(x);B(y);" -> "A;B"
std::string call_names(const std::string& log) {
  std::string names;
  for (std::size_t start = 0; start < log.size();) {
    // Each entry must end in ';', because the next start is taken from its position. For
    // "A(x);B(y);" the ends are 4 and 9, so start goes 0, 5, 10 and the loop stops at the size.
    std::size_t end = log.find(';', start);
    if (!names.empty()) names += ';';
    names.append(log, start, log.find('(', start) - start);
    start = end + 1;
  }
  return names;
}

// Checks the full arguments of the successful calls first, then runs the failures through a table
// in which the call names are enough.
TEST(IpHelperRoutes, AddressAndInterfaceSettings) {
  FakeIpHelper fake(L"fake_iphlpapi.dll");
  ASSERT_TRUE(fake.loaded());
  auto table = win::make_iphelper_route_table(fake.path());
  fake.reset();
  // The address is in host order: C6.33.64.FA is 198.51.100.250.
  EXPECT_TRUE(table->assign_address(kTunnelLuid, 0xC63364FA, 32));
  EXPECT_TRUE(table->set_mtu_and_metric(kTunnelLuid, 1380));
  // The first lookup belongs to the address, which needs an existing interface. In the last call,
  // reachable=1234 comes from the fake's own answer and proves that the row read is the row
  // written back. The fake also answered mtu 1500, site 64, metric 25 and automatic metric on, so
  // the values 1380, 0, 5 and 0 were set in between. The site prefix has to be 0 because Windows
  // refuses an IPv4 row with another value.
  EXPECT_EQ(fake.calls(),
            "GetIpInterfaceEntry(family=2,luid=ab00000000001234);"
            "CreateUnicastIpAddressEntry(address=198.51.100.250,luid=ab00000000001234,prefix=32,dad=4,"
            "lifetime=ffffffff);"
            "GetIpInterfaceEntry(family=2,luid=ab00000000001234);"
            "SetIpInterfaceEntry(family=2,luid=ab00000000001234,mtu=1380,site=0,metric=5,auto=0,reachable=1234);");

  struct Case {
    Results results;
    bool address;          // assign_address, else set_mtu_and_metric
    const char* expected;  // nullptr: success
    const char* calls;
  };
  // Code 5010 is ERROR_OBJECT_ALREADY_EXISTS: an address that is already there counts as success.
  // In the third row the failed read ends the work, so no SetIpInterfaceEntry may follow.
  const Case cases[] = {
      {{.address = 5010}, true, nullptr, "GetIpInterfaceEntry;CreateUnicastIpAddressEntry"},
      {{.address = 87}, true, "CreateUnicastIpAddressEntry failed (err 87)",
       "GetIpInterfaceEntry;CreateUnicastIpAddressEntry"},
      {{.get_interface = 1168}, false, nullptr, "GetIpInterfaceEntry"},  // unreadable: left alone, silently
      {{.set_interface = 50}, false, "SetIpInterfaceEntry(MTU=1380) failed (err 50)",
       "GetIpInterfaceEntry;SetIpInterfaceEntry"},
  };
  for (const Case& c : cases) {
    // Also empties the log, so the names compared below belong to this case alone.
    fake.reset(c.results);
    auto result = c.address ? table->assign_address(kTunnelLuid, 0xC63364FA, 32)
                            : table->set_mtu_and_metric(kTunnelLuid, 1380);
    if (c.expected) {
      // Must stop the test on an unexpected success, since error() may only be read when there is
      // one.
      ASSERT_FALSE(result) << c.calls;
      EXPECT_EQ(result.error(), c.expected);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
    EXPECT_EQ(call_names(fake.calls()), c.calls);
  }
}

// A new adapter's IPv4 interface comes a moment after the device: the address
// waits for it (polling), and an interface that never comes is a clear error
// instead of an address or MTU lost without a word.
TEST(IpHelperRoutes, TheAddressWaitsForTheAdaptersIpv4Interface) {
  FakeIpHelper fake(L"fake_iphlpapi.dll");
  ASSERT_TRUE(fake.loaded());
  auto table = win::make_iphelper_route_table(fake.path(), std::chrono::milliseconds(2000));
  fake.reset();
  // Has to follow the reset, which puts the count of misses back to zero.
  fake.interface_appears_after(3);
  EXPECT_TRUE(table->assign_address(kTunnelLuid, 0xC63364FA, 32));
  // Three lookups miss and the fourth succeeds; only then is the address created.
  EXPECT_EQ(call_names(fake.calls()),
            "GetIpInterfaceEntry;GetIpInterfaceEntry;GetIpInterfaceEntry;GetIpInterfaceEntry;"
            "CreateUnicastIpAddressEntry");

  auto impatient = win::make_iphelper_route_table(fake.path(), std::chrono::milliseconds(200));
  // This result is returned on every lookup, so the whole 200 ms pass, and the text carries the
  // code of the failed lookup.
  fake.reset({.get_interface = 1168});
  auto never = impatient->assign_address(kTunnelLuid, 0xC63364FA, 32);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "the adapter's IPv4 interface did not appear within 200 ms (err 1168)");
  EXPECT_EQ(fake.calls().find("CreateUnicastIpAddressEntry"), std::string::npos) << "no address without an interface";
}

TEST(IpHelperRoutes, RoutesAreCreatedWithTheirFieldsAndDeletedWithTheSameRows) {
  FakeIpHelper fake(L"fake_iphlpapi.dll");
  ASSERT_TRUE(fake.loaded());
  fake.reset();
  {
    // The guard lives in its own block because leaving the block is what deletes the routes; the
    // log is read after that.
    RouteGuard guard(win::make_iphelper_route_table(fake.path()), kTunnelLuid);
    std::vector<Cidr> region{parse_cidr("34.38.0.0/16").value(), parse_cidr("35.1.2.0/24").value()};
    // 0xCB007105 is the relay, 203.0.113.5. Its best route is looked up before anything is
    // created, and supplies the interface and next hop of the relay's own /32 route.
    auto installed = install_connection_routes(guard, 0xCB007105, region, nullptr);
    ASSERT_TRUE(installed) << installed.error();
  }
  EXPECT_EQ(fake.calls(),
            "GetBestRoute2(luid=none,index=0,source=none,dest=203.0.113.5,options=0);"
            "CreateIpForwardEntry2(luid=600000000000042,dest=203.0.113.5/32,next=192.0.2.1,metric=1,protocol=3,"
            "lifetime=ffffffff);"
            "CreateIpForwardEntry2(luid=ab00000000001234,dest=34.38.0.0/16,next=0.0.0.0,metric=5,protocol=3,"
            "lifetime=ffffffff);"
            "CreateIpForwardEntry2(luid=ab00000000001234,dest=35.1.2.0/24,next=0.0.0.0,metric=5,protocol=3,"
            "lifetime=ffffffff);"
            "DeleteIpForwardEntry2(luid=ab00000000001234,dest=35.1.2.0/24,next=0.0.0.0,metric=5,protocol=3,"
            "lifetime=ffffffff);"
            "DeleteIpForwardEntry2(luid=ab00000000001234,dest=34.38.0.0/16,next=0.0.0.0,metric=5,protocol=3,"
            "lifetime=ffffffff);"
            "DeleteIpForwardEntry2(luid=600000000000042,dest=203.0.113.5/32,next=192.0.2.1,metric=1,protocol=3,"
            "lifetime=ffffffff);");
  // The log shows only some of the fields; this compares the complete rows, so a delete that
  // rebuilt its row differently would fail here.
  EXPECT_TRUE(fake.deleted_newest_first());
}

TEST(IpHelperRoutes, RouteResultsAndTexts) {
  FakeIpHelper fake(L"fake_iphlpapi.dll");
  ASSERT_TRUE(fake.loaded());
  auto table = win::make_iphelper_route_table(fake.path());
  RouteRow tunnel{.kind = RouteKind::Tunnel, .interface_id = kTunnelLuid, .destination = parse_cidr("34.38.0.0/16").value()};
  RouteRow bypass{.kind = RouteKind::Bypass, .interface_id = kUplinkLuid, .destination = Cidr{0xCB007105, 32},
                  .next_hop = 0xC0000201, .metric = kBypassRouteMetric};
  fake.reset({.create_route = 5010});
  // An existing route is reported as a value of its own, neither an error nor a plain success.
  EXPECT_EQ(table->add_route(tunnel), RouteAdded::AlreadyExisted);
  fake.reset({.create_route = 87});
  EXPECT_EQ(table->add_route(tunnel).error(), "CreateIpForwardEntry2 for 34.38.0.0/16 failed (err 87)");
  // The scripted 87 is still in force. The same failure is worded differently for a bypass route
  // than for a tunnel route.
  EXPECT_EQ(table->add_route(bypass).error(), "CreateIpForwardEntry2 bypass 203.0.113.5/32 failed (err 87)");
  fake.reset({.best_route = 1168});
  EXPECT_EQ(table->best_route(0xCB007105).error(), "GetBestRoute2 for relay 203.0.113.5 failed (err 1168)");
  fake.reset();
  EXPECT_EQ(table->best_route(0xCB007105), (std::expected<BestRoute, std::string>(BestRoute{kUplinkLuid, 0xC0000201})));
}

// Windows keys a route by interface, destination and next hop; a route set up
// again with another metric answers the lookup, and only the metric tells it is
// not the one the program created.
TEST(IpHelperRoutes, HasRouteComparesTheWholeRoute) {
  FakeIpHelper fake(L"fake_iphlpapi.dll");
  ASSERT_TRUE(fake.loaded());
  auto table = win::make_iphelper_route_table(fake.path());
  const RouteRow bypass{.kind = RouteKind::Bypass, .interface_id = kUplinkLuid, .destination = Cidr{0xCB007105, 32},
                        .next_hop = 0xC0000201, .metric = kBypassRouteMetric};
  fake.reset();
  // Same key as the bypass row but metric 7, where the bypass row has 1. It must follow the reset,
  // which empties the fake's route table.
  fake.add_route(kUplinkLuid, 0xCB007105, 32, 0xC0000201, 7);
  // Copies the bypass row and applies one change, so a case differs from it only in the fields it
  // names.
  auto with = [&](auto change) {
    RouteRow row = bypass;
    change(row);
    return row;
  };
  // The first case finds the key, gets metric 7 back and compares it with 1, hence false. The last
  // three ask for metric 7, so that only the changed interface, next hop or prefix can make them
  // false; there the lookup answers ERROR_NOT_FOUND, which must come back as false and not as an
  // error.
  const std::vector<std::pair<RouteRow, bool>> cases{
      {bypass, false},
      {with([](RouteRow& r) { r.metric = 7; }), true},
      {with([](RouteRow& r) { r.interface_id = kTunnelLuid; r.metric = 7; }), false},
      {with([](RouteRow& r) { r.next_hop = 0xC0000203; r.metric = 7; }), false},
      {with([](RouteRow& r) { r.destination = Cidr{0xCB007100, 24}; r.metric = 7; }), false},
  };
  for (const auto& [row, present] : cases) {
    EXPECT_EQ(table->has_route(row), (std::expected<bool, std::string>(present)))
        << format_cidr(row.destination) << " metric " << row.metric;
  }
  // The fake logs the row before it writes the found metric into it, so metric=1 here is what the
  // program passed in.
  EXPECT_TRUE(fake.calls().starts_with(
      "GetIpForwardEntry2(luid=600000000000042,dest=203.0.113.5/32,next=192.0.2.1,metric=1,protocol=3,"))
      << fake.calls();
}

TEST(IpHelperRoutes, MissingFunctionsAreReportedNotFatal) {
  FakeIpHelper fake(L"fake_iphlpapi_wine.dll");
  ASSERT_TRUE(fake.loaded());
  fake.reset();
  RouteRow tunnel{.kind = RouteKind::Tunnel, .interface_id = kTunnelLuid, .destination = parse_cidr("34.38.0.0/16").value()};
  // Three ways to lack a function: a module with only part of the exports, one that loads but has
  // none of them, and one that does not exist. All must give the same texts, which name
  // iphlpapi.dll whatever path was tried.
  for (const wchar_t* module : {L"fake_iphlpapi_wine.dll", L"fake_wintun.dll", L"no-such-module.dll"}) {
    auto table = win::make_iphelper_route_table(beside_test(module));
    EXPECT_EQ(table->assign_address(kTunnelLuid, 0xC63364FA, 32).error(),
              "InitializeUnicastIpAddressEntry is not available in iphlpapi.dll");
    EXPECT_TRUE(table->set_mtu_and_metric(kTunnelLuid, 1380)) << "an unreadable interface is left alone";
    EXPECT_EQ(table->add_route(tunnel).error(), "InitializeIpForwardEntry is not available in iphlpapi.dll");
    EXPECT_EQ(table->has_route(tunnel).error(), "InitializeIpForwardEntry is not available in iphlpapi.dll");
    // There is no result to check; the test is that the call returns.
    table->delete_route(tunnel);
  }
  auto fake_table = win::make_iphelper_route_table(fake.path());
  // The partial module does export GetBestRoute2, so this lookup works although the functions
  // tried above are absent: one missing function does not disable the others.
  EXPECT_TRUE(fake_table->best_route(0xCB007105));
  EXPECT_EQ(win::make_iphelper_route_table(beside_test(L"fake_wintun.dll"))->best_route(0xCB007105).error(),
            "GetBestRoute2 is not available in iphlpapi.dll");
  // The log was last emptied before the loop, so this single entry also shows that the failed
  // attempts there reached no logged function.
  EXPECT_EQ(fake.calls(), "GetBestRoute2(luid=none,index=0,source=none,dest=203.0.113.5,options=0);");
}

}  // namespace
}  // namespace velkar
