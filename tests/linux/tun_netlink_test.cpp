// The TUN adapter and the rtnetlink route table against the real kernel, inside a
// network namespace of the test's own (with an uplink pair vk6a-up0/vk6a-up1 and a
// default route), so the machine's own routes are never touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/ipv4.hpp"
#include "platform/tunnel_system.hpp"
#include "tunnel/route_guard.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

constexpr std::uint32_t kTunnelAddress = 0xC63364FA;  // 198.51.100.250
constexpr std::uint32_t kRelay = 0xC6336405;          // 198.51.100.5
constexpr std::uint32_t kGateway = 0xC0000201;        // 192.0.2.1

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe.get())) out += chunk.data();
  return out;
}

std::string routes() { return run("ip -4 route show table main 2>&1"); }

Cidr cidr(const char* text) { return parse_cidr(text).value(); }

// Moves the test thread into a fresh network namespace and back again; the
// namespace and everything in it disappear with the last reference.
class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(original_, 0);
    if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root to create a network namespace";
    entered_ = true;
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun";
  }
  void TearDown() override {
    if (entered_) ::setns(original_, CLONE_NEWNET);
    if (original_ >= 0) ::close(original_);
  }
  static void add_uplink() {
    ASSERT_EQ(std::system("ip link set lo up && ip link add vk6a-up0 type veth peer name vk6a-up1 && "
                          "ip link set vk6a-up0 up && ip link set vk6a-up1 up && "
                          "ip addr add 192.0.2.2/24 dev vk6a-up0 && ip route add default via 192.0.2.1"),
              0);
  }
  // The adapter with its address, MTU and link up, as the tunnel run prepares it.
  static std::unique_ptr<TunAdapter> configured_adapter(RouteTable& table) {
    auto adapter = os::open_tun_adapter({});
    EXPECT_TRUE(adapter) << adapter.error();
    if (!adapter) return nullptr;
    auto id = (*adapter)->interface_id();
    EXPECT_TRUE(table.assign_address(id, kTunnelAddress, 32));
    EXPECT_TRUE(table.set_mtu_and_metric(id, 1380));
    return std::move(*adapter);
  }

  int original_ = -1;
  bool entered_ = false;
};

TEST_F(NetnsTest, SplitTunnelRoutesAreInstalledAndLeaveTheTableAsItWas) {
  add_uplink();
  // A region subnet the system already routes (same destination and metric).
  ASSERT_EQ(std::system("ip route add 203.0.113.128/25 dev vk6a-up0 metric 5"), 0);
  const std::string before = routes();

  auto table = os::make_route_table();
  auto adapter = configured_adapter(*table);
  ASSERT_TRUE(adapter);
  const InterfaceId id = adapter->interface_id();
  EXPECT_EQ(id, ::if_nametoindex("Velkar-Tunnel"));
  EXPECT_TRUE(table->assign_address(id, kTunnelAddress, 32)) << "an existing address counts as success";
  const std::string link = run("ip -o link show Velkar-Tunnel");
  EXPECT_NE(link.find(" mtu 1380 "), std::string::npos) << link;
  EXPECT_NE(link.find(",UP"), std::string::npos) << link;
  const std::string configured = routes();

  auto guard = std::make_unique<RouteGuard>(table, id);
  std::vector<Cidr> region{cidr("203.0.113.0/26"), cidr("203.0.113.128/25")};
  std::size_t published = 0;
  auto installed = install_connection_routes(*guard, kRelay, region, [&](std::size_t n) { published = n; });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(published, 2u);
  {
    auto locked = guard->lock();
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->add_route(Cidr{0xC6336477, 32}), true);  // a learned 198.51.100.119
    EXPECT_EQ(locked->installed().size(), 3u);                  // bypass, /26, /32
  }
  const std::string during = routes();
  for (const char* line : {"198.51.100.5 via 192.0.2.1 dev vk6a-up0 proto 158 metric 1",
                           "203.0.113.0/26 dev Velkar-Tunnel proto 158 scope link metric 5",
                           "198.51.100.119 dev Velkar-Tunnel proto 158 scope link metric 5",
                           "203.0.113.128/25 dev vk6a-up0 scope link metric 5"}) {
    EXPECT_NE(during.find(line), std::string::npos) << line << " missing in\n" << during;
  }
  EXPECT_EQ(table->best_route(0xCB007109), (std::expected<BestRoute, std::string>(BestRoute{id, 0})));
  EXPECT_EQ(table->best_route(kRelay),
            (std::expected<BestRoute, std::string>(BestRoute{::if_nametoindex("vk6a-up0"), kGateway})));

  guard.reset();
  EXPECT_EQ(routes(), configured);
  adapter.reset();
  EXPECT_EQ(routes(), before);
}

TEST_F(NetnsTest, FailuresNameTheNetlinkCallAndTheErrno) {
  auto table = os::make_route_table();
  constexpr InterfaceId kMissing = 9999;
  RouteRow tunnel{.kind = RouteKind::Tunnel, .interface_id = kMissing, .destination = cidr("203.0.113.0/26")};
  RouteRow bypass{.kind = RouteKind::Bypass, .interface_id = kMissing, .destination = Cidr{kRelay, 32},
                  .next_hop = 0, .metric = kBypassRouteMetric};
  struct Case {
    std::expected<void, std::string> result;
    const char* text;
  };
  auto as_void = [](auto result) -> std::expected<void, std::string> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const Case cases[] = {
      {table->assign_address(kMissing, kTunnelAddress, 32), "RTM_NEWADDR failed (err 19)"},
      {table->set_mtu_and_metric(kMissing, 1380), "RTM_NEWLINK(MTU=1380) failed (err 19)"},
      {as_void(table->add_route(tunnel)), "RTM_NEWROUTE for 203.0.113.0/26 failed (err 19)"},
      {as_void(table->add_route(bypass)), "RTM_NEWROUTE bypass 198.51.100.5/32 failed (err 19)"},
      {as_void(table->best_route(kRelay)), "RTM_GETROUTE for relay 198.51.100.5 failed (err 101)"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.text;
    EXPECT_EQ(c.result.error(), c.text);
  }
  table->delete_route(tunnel);  // failures are ignored
}

// What the sweep of a killed run relies on: a route is the program's only when it
// carries the program's mark and destination, interface, next hop and metric all
// match; deleting it leaves one that differs in any of them, and a route made by
// hand is never found or deleted, even one that matches in every field.
TEST_F(NetnsTest, HasRouteAndDeleteMatchTheWholeRouteAndTheMark) {
  add_uplink();
  auto table = os::make_route_table();
  const InterfaceId uplink = ::if_nametoindex("vk6a-up0");
  const RouteRow bypass{.kind = RouteKind::Bypass, .interface_id = uplink, .destination = Cidr{kRelay, 32},
                        .next_hop = kGateway, .metric = kBypassRouteMetric};
  ASSERT_EQ(table->add_route(bypass), (std::expected<RouteAdded, std::string>(RouteAdded::Created)));
  EXPECT_NE(routes().find("198.51.100.5 via 192.0.2.1 dev vk6a-up0 proto 158 metric 1"), std::string::npos)
      << routes();
  // By hand: one with another metric, and one that matches a row in every field
  // but the mark (a static route, and the default route the uplink set up).
  ASSERT_EQ(std::system("ip route add 198.51.100.5 via 192.0.2.1 dev vk6a-up0 metric 10 && "
                        "ip route add 198.51.100.0/24 via 192.0.2.1 dev vk6a-up0 proto static metric 3"),
            0);
  auto with = [&](auto change) {
    RouteRow row = bypass;
    change(row);
    return row;
  };
  const RouteRow hand_static = with([](RouteRow& r) {
    r.destination = Cidr{0xC6336400, 24};
    r.metric = 3;
  });
  const RouteRow hand_default = with([](RouteRow& r) {
    r.destination = Cidr{0, 0};
    r.metric = 0;
  });
  const std::vector<std::pair<RouteRow, bool>> cases{
      {bypass, true},
      {with([](RouteRow& r) { r.metric = 10; }), false},  // made by hand
      {hand_static, false},
      {hand_default, false},
      {with([](RouteRow& r) { r.metric = 7; }), false},
      {with([](RouteRow& r) { r.next_hop = 0xC0000203; }), false},
      {with([](RouteRow& r) { r.interface_id = ::if_nametoindex("lo"); }), false},
      {with([](RouteRow& r) { r.destination = Cidr{kRelay + 1, 32}; }), false},
      {with([](RouteRow& r) { r.destination = Cidr{kRelay - 1, 31}; }), false},
  };
  for (const auto& [row, present] : cases) {
    EXPECT_EQ(table->has_route(row), (std::expected<bool, std::string>(present)))
        << format_cidr(row.destination) << " if " << row.interface_id << " metric " << row.metric;
  }
  for (const RouteRow& row : {bypass, with([](RouteRow& r) { r.metric = 10; }), hand_static, hand_default}) {
    table->delete_route(row);
  }
  EXPECT_EQ(table->has_route(bypass), (std::expected<bool, std::string>(false)));
  const std::string after = routes();
  for (const char* line : {"198.51.100.5 via 192.0.2.1 dev vk6a-up0 metric 10",
                           "198.51.100.0/24 via 192.0.2.1 dev vk6a-up0 proto static metric 3",
                           "default via 192.0.2.1 dev vk6a-up0"}) {
    EXPECT_NE(after.find(line), std::string::npos) << line << " missing in\n" << after;
  }
}

// A sweep of a record at its bound against a large table: one dump finds every
// recorded route, whatever the number of rows (a lookup per row took seconds).
TEST_F(NetnsTest, AFullRecordIsFoundWithOneLookAtALargeTable) {
  add_uplink();
  {
    std::ofstream batch("/tmp/vk21-routes.batch");
    for (int i = 0; i < 5000; ++i) batch << "route add 10." << (i >> 8) << "." << (i & 255) << ".0/24 dev vk6a-up0\n";
  }
  ASSERT_EQ(std::system("ip -batch /tmp/vk21-routes.batch && rm /tmp/vk21-routes.batch"), 0);
  auto table = os::make_route_table();
  const InterfaceId uplink = ::if_nametoindex("vk6a-up0");
  std::vector<RouteRow> rows;
  for (std::uint32_t i = 0; i < 1024; ++i) {
    rows.push_back(RouteRow{.kind = RouteKind::Bypass, .interface_id = uplink,
                            .destination = Cidr{0xAC100000U + i, 32}, .next_hop = kGateway, .metric = 1});
    ASSERT_TRUE(table->add_route(rows.back()));
  }
  const auto started = std::chrono::steady_clock::now();
  const auto present = table->has_routes(rows);
  const auto looked = std::chrono::steady_clock::now();
  std::size_t one_by_one = 0;  // the lookup a row at a time, for comparison
  for (const RouteRow& row : rows) one_by_one += table->has_route(row).value_or(false) ? 1 : 0;
  const auto looked_each = std::chrono::steady_clock::now();
  EXPECT_EQ(one_by_one, 1024u);
  for (const RouteRow& row : rows) table->delete_route(row);
  const auto deleted = std::chrono::steady_clock::now();
  ASSERT_TRUE(present) << present.error();
  EXPECT_EQ(std::count(present->begin(), present->end(), true), 1024);
  const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
  std::printf("[ measured ] 1,024 recorded routes in a 6,000-route table: found in %.3f s with one dump, %.3f s a "
              "row at a time; deleted in %.3f s\n",
              seconds(looked - started), seconds(looked_each - looked), seconds(deleted - looked_each));
  EXPECT_LT(seconds(deleted - looked_each) + seconds(looked - started), 30.0);
  EXPECT_EQ(routes().find("172.16.0.1 "), std::string::npos);
}

std::uint16_t checksum(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (length % 2) sum += data[length - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = value >> 8;
  at[1] = value & 0xFF;
}
void put_u32(std::uint8_t* at, std::uint32_t value) {
  put_u16(at, value >> 16);
  put_u16(at + 2, value & 0xFFFF);
}

// An ICMP echo request from a game-side address to the tunnel address.
std::vector<std::uint8_t> echo_request(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint8_t> packet(20 + 8 + 4, 0);
  packet[0] = 0x45;
  put_u16(&packet[2], packet.size());
  packet[8] = 64;
  packet[9] = 1;
  put_u32(&packet[12], from);
  put_u32(&packet[16], to);
  put_u16(&packet[10], checksum(packet.data(), 20));
  packet[20] = 8;
  put_u16(&packet[24], 0x1234);
  put_u16(&packet[26], 1);
  std::copy_n("ping", 4, &packet[28]);
  put_u16(&packet[22], checksum(&packet[20], packet.size() - 20));
  return packet;
}

bool readable(NativeWaitHandle handle) {
  pollfd entry{.fd = static_cast<int>(handle), .events = POLLIN, .revents = 0};
  return ::poll(&entry, 1, 5000) == 1;
}

// The kernel puts IPv6 packets of its own (router solicitations, MLD) on the link
// too; the data path drops them, and so does this reader.
std::optional<std::size_t> next_ipv4_packet(PacketSession& session, std::span<std::uint8_t> buffer) {
  while (readable(session.wait_handle())) {
    auto length = session.receive_packet(buffer);
    if (length && *length > 0 && (buffer[0] >> 4) == 4) return length;
  }
  return std::nullopt;
}

TEST_F(NetnsTest, PacketsLeaveAndEnterThroughTheSession) {
  auto table = os::make_route_table();
  auto adapter = configured_adapter(*table);
  ASSERT_TRUE(adapter);
  RouteRow game{.kind = RouteKind::Tunnel, .interface_id = adapter->interface_id(), .destination = cidr("203.0.113.0/24")};
  ASSERT_TRUE(table->add_route(game));
  auto session = adapter->start_packet_session();
  ASSERT_TRUE(session) << session.error();
  std::vector<std::uint8_t> buffer(65536);
  while ((*session)->receive_packet(buffer)) {
  }  // returns at once when nothing is waiting: the descriptor never blocks

  int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in server{.sin_family = AF_INET, .sin_port = htons(5000), .sin_addr = {htonl(0xCB007109)}, .sin_zero = {}};
  ASSERT_EQ(::sendto(udp, "game", 4, 0, reinterpret_cast<sockaddr*>(&server), sizeof server), 4);
  ::close(udp);
  auto length = next_ipv4_packet(**session, buffer);
  ASSERT_TRUE(length);
  ASSERT_EQ(*length, 20u + 8 + 4);
  EXPECT_EQ(buffer[9], 17);
  EXPECT_EQ((buffer[22] << 8) | buffer[23], 5000);

  (*session)->send_packet({});  // an empty packet is not sent
  (*session)->send_packet(echo_request(0xCB007109, kTunnelAddress));
  std::array<std::uint8_t, 21> small{};
  ASSERT_EQ(next_ipv4_packet(**session, small), 21u) << "a packet is cut to the caller's buffer";
  EXPECT_EQ(small[9], 1);   // ICMP
  EXPECT_EQ(small[20], 0);  // echo reply
}

}  // namespace
}  // namespace velkar
