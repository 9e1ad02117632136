// The tunnel helper's side of the trust boundary: the request it reads from a
// program without the network capability, the status it sends back, and the
// limits it puts on what a request can make it do to the route table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api_client/api_client.hpp"
#include "json/strict_json.hpp"
#include "net/ipv4.hpp"
#include "support/fake_route_table.hpp"
#include "tunnel/confined_route_table.hpp"
#include "tunnel/helper_protocol.hpp"

namespace velkar {
namespace {

// Gives each key its own repeated byte, so two keys swapped on the way through the request would
// compare unequal.
wg::Key key(std::uint8_t fill) {
  wg::Key k{};
  k.fill(fill);
  return k;
}

// Builds a complete, acceptable request with a billing session. The round-trip test sends it as it
// is, and the refusal test damages one part of it at a time, so it must stay valid or those
// refusals would prove nothing.
TunnelStartRequest billed_request() {
  TunnelStartRequest request;
  request.wg.endpoint_text = "relay.velkar.example:51820";
  request.wg.endpoint = Ipv4Endpoint{0xC6336401, 51820};  // 198.51.100.1
  request.wg.private_key = key(1);
  request.wg.peer_public_key = key(2);
  request.wg.preshared_key = key(3);
  // Addresses are plain integers with the first octet in the top byte: 0x0A420002 is 10.66.0.2.
  request.wg.address = 0x0A420002;
  request.wg.prefix_len = 32;
  request.wg.mtu = 1380;
  request.profile = builtin_profile();
  request.region = "eu";
  request.enforce_l4_filter = false;
  request.session = BackendSession{make_api_billing(ApiClient("http://127.0.0.1:8080", "tok-1")), "s_9", "Node A"};
  request.status = std::make_shared<TunnelStatus>();
  return request;
}

TEST(HelperRequest, CarriesWhatTheTunnelNeeds) {
  const auto text = format_helper_request(billed_request());
  ASSERT_TRUE(text) << text.error();
  // The request travels as a single line, so a raw newline inside it would cut it in two for a
  // reader that works by lines.
  EXPECT_EQ(text->find('\n'), std::string::npos) << "one line";
  const auto back = parse_helper_request(*text);
  ASSERT_TRUE(back) << back.error();
  // The numeric endpoint and its text are compared separately because they differ here: the text
  // is a host name, which must survive beside the address and not be rebuilt from it.
  EXPECT_EQ(back->wg.endpoint, (Ipv4Endpoint{0xC6336401, 51820}));
  EXPECT_EQ(back->wg.endpoint_text, "relay.velkar.example:51820");
  EXPECT_EQ(back->wg.private_key, key(1));
  EXPECT_EQ(back->wg.peer_public_key, key(2));
  EXPECT_EQ(back->wg.preshared_key, key(3));
  EXPECT_EQ(back->wg.address, 0x0A420002u);
  EXPECT_EQ(back->wg.mtu, 1380u);
  EXPECT_EQ(back->region, "eu");
  EXPECT_FALSE(back->enforce_l4_filter);
  EXPECT_EQ(back->profile.regions.at("eu").subnets, builtin_profile().regions.at("eu").subnets);
  EXPECT_EQ(back->profile.player_log_rel_path, builtin_profile().player_log_rel_path);
  ASSERT_TRUE(back->session);
  EXPECT_EQ(back->session->api_base_url, "http://127.0.0.1:8080");
  EXPECT_EQ(back->session->auth_token, "tok-1");
  EXPECT_EQ(back->session->session_id, "s_9");
  EXPECT_EQ(back->session->node_label, "Node A");

  // A request without billing must come back with no session at all, not with one whose fields are
  // empty; the refusal test below rejects an empty session id.
  auto unbilled = billed_request();
  unbilled.session.reset();
  const auto plain = parse_helper_request(format_helper_request(unbilled).value());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->session);
}

// The helper acts on nothing it has not checked: each of these is refused.
TEST(HelperRequest, RefusesWhatItMustNotActOn) {
  // Formatting and parsing go through value(), which throws on failure, so a broken base request
  // fails the test here instead of making the refusals below look right.
  const Json base = parse_strict_json_object(format_helper_request(billed_request()).value()).value();
  // Copies the base for every case, so one case's damage never carries over into the next.
  auto with = [&](auto change) {
    Json doc = base;
    change(doc);
    return doc.dump();
  };
  // Most rows change one field of the good request. The repeated key has to be written out as
  // text, since a Json object holds one value per key and could not express it.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"not JSON", "stop"},
      {"too long", std::string(kHelperLineLimit + 1, ' ')},
      {"unknown region", with([](Json& d) { d["region"] = "mars"; })},
      {"loopback relay", with([](Json& d) { d["wg"]["endpoint"] = "127.0.0.1:51820"; })},
      {"unspecified relay", with([](Json& d) { d["wg"]["endpoint"] = "0.0.0.0:51820"; })},
      {"multicast relay", with([](Json& d) { d["wg"]["endpoint"] = "224.0.0.1:51820"; })},
      {"no port", with([](Json& d) { d["wg"]["endpoint"] = "198.51.100.1"; })},
      {"port 0", with([](Json& d) { d["wg"]["endpoint"] = "198.51.100.1:0"; })},
      {"short key", with([](Json& d) { d["wg"]["private_key"] = "AAAA"; })},
      {"MTU too small", with([](Json& d) { d["wg"]["mtu"] = 576; })},
      {"prefix 33", with([](Json& d) { d["wg"]["prefix_len"] = 33; })},
      {"bad subnet", with([](Json& d) { d["profile"]["regions"]["eu"]["subnets"] = Json::array({"10.0.0.0/33"}); })},
      {"bad port range", with([](Json& d) { d["profile"]["regions"]["eu"]["udp_ports"] = Json::array({"x"}); })},
      {"empty session id", with([](Json& d) { d["session"]["session_id"] = ""; })},
      {"session without token", with([](Json& d) { d["session"].erase("auth_token"); })},
      {"repeated key", R"({"region": "eu", "region": "us"})"},
  };
  for (const auto& [name, line] : cases) EXPECT_FALSE(parse_helper_request(line)) << name;
}

TEST(HelperStatus, LinesUpdateTheTunnelsOwnFields) {
  TunnelStatusView sent;
  sent.state = ConnectionState::Connected;
  sent.message = "เชื่อมต่ออุโมงค์ Node A แล้ว";
  sent.node_label = "Node A";
  sent.route_count = 4;
  sent.learned_routes = 2;
  // Needs more than 32 bits, so a counter narrowed anywhere between formatting and parsing would
  // not come back equal.
  sent.tx_bytes = 1ULL << 40;
  sent.rx_bytes = 7;
  sent.connected_secs = 61;
  sent.balance_secs = 3600;
  TunnelStatus status;
  status.game_server = "203.0.113.77:36005";  // the window's own, not the helper's
  EXPECT_EQ(apply_helper_line(format_helper_status(sent), status), HelperLine::Status);
  const TunnelStatusView got = snapshot(status);
  EXPECT_EQ(got.state, sent.state);
  EXPECT_EQ(got.message, sent.message);
  EXPECT_EQ(got.node_label, sent.node_label);
  EXPECT_EQ(got.route_count, 4u);
  EXPECT_EQ(got.learned_routes, 2u);
  EXPECT_EQ(got.tx_bytes, 1ULL << 40);
  EXPECT_EQ(got.rx_bytes, 7u);
  EXPECT_EQ(got.connected_secs, 61u);
  EXPECT_EQ(got.balance_secs, 3600);
  EXPECT_EQ(got.game_server, "203.0.113.77:36005");

  // The finished line is applied before the unknown ones, so the closing check that the state is
  // still Connected covers it as well.
  EXPECT_EQ(apply_helper_line(kHelperFinishedLine, status), HelperLine::Finished);
  for (const char* line : {"", "{}", R"({"status": {"state": 9}})", R"({"status": 1})"}) {
    EXPECT_EQ(apply_helper_line(line, status), HelperLine::Unknown) << line;
  }
  EXPECT_EQ(snapshot(status).state, ConnectionState::Connected) << "an unknown line changes nothing";
}

// Stands in for the real TUN adapter where only the interface id matters; starting a packet
// session reports an error because no test here moves packets.
class FixedAdapter final : public TunAdapter {
 public:
  explicit FixedAdapter(InterfaceId id) : id_(id) {}
  InterfaceId interface_id() const override { return id_; }
  std::expected<std::unique_ptr<PacketSession>, std::string> start_packet_session() override {
    return std::unexpected(std::string("not used"));
  }

 private:
  InterfaceId id_;
};

// Addresses and routes go onto the helper's own TUN interface; the one route
// elsewhere is the relay's /32 exactly where the system's best route leads.
constexpr InterfaceId kTunnel = 77;
constexpr std::uint32_t kRelay = 0xC6336401;

TEST(ConfinedRouteTable, OnlyTheOwnInterfaceAndTheRelayBypass) {
  auto system = std::make_shared<test::FakeRouteTable>();  // best route: 192.0.2.1 on interface 2
  TunnelDeps deps;
  deps.open_adapter = [](const std::filesystem::path&) -> std::expected<std::unique_ptr<TunAdapter>, std::string> {
    return std::make_unique<FixedAdapter>(InterfaceId{kTunnel});
  };
  // Hands out the same fake table each time, so the test can look beneath the confined wrapper and
  // see what really got through.
  deps.make_route_table = [system] { return system; };
  const TunnelDeps confined = confine_to_own_tunnel(std::move(deps), kRelay);
  // The table is made before the adapter is opened, and the same object must later accept calls
  // for interface 77. The wrapped open_adapter and the table therefore have to share what they
  // know of the helper's own interface.
  auto table = confined.make_route_table();
  // Matches the fake system's best route in full: interface 2 and gateway 0xC0000201, which is
  // 192.0.2.1. The refused rows below are judged against these values.
  const RouteRow bypass{RouteKind::Bypass, 2, Cidr{kRelay, 32}, 0xC0000201, kBypassRouteMetric};
  const RouteRow region{RouteKind::Tunnel, kTunnel, Cidr{0xC0000200, 24}, 0, kTunnelRouteMetric};

  EXPECT_FALSE(table->add_route(region)) << "before the helper opened its interface";
  EXPECT_FALSE(table->assign_address(kTunnel, 0x0A420002, 32));
  // The returned adapter is destroyed at the end of this statement, yet the calls below must
  // succeed, so permission rests on the interface having been opened and not on the adapter object
  // still existing.
  ASSERT_TRUE(confined.open_adapter({}));

  EXPECT_TRUE(table->assign_address(kTunnel, 0x0A420002, 32));
  EXPECT_TRUE(table->set_mtu_and_metric(kTunnel, 1380));
  EXPECT_TRUE(table->add_route(bypass));
  EXPECT_TRUE(table->add_route(region));
  struct Case {
    std::string name;
    RouteRow row;
  };
  // Starts from the accepted bypass and alters one field, so each refusal can be put down to that
  // field alone.
  auto changed = [&](auto change) {
    RouteRow row = bypass;
    change(row);
    return row;
  };
  const std::vector<Case> refused{
      {"default route elsewhere", RouteRow{RouteKind::Tunnel, 2, Cidr{0, 0}, 0xC0000201, 0}},
      {"bypass to another host", changed([](RouteRow& r) { r.destination = Cidr{kRelay + 1, 32}; })},
      {"bypass via another gateway", changed([](RouteRow& r) { r.next_hop = 0xC0000263; })},
      {"bypass on another interface", changed([](RouteRow& r) { r.interface_id = 3; })},
      {"bypass with another metric", changed([](RouteRow& r) { r.metric = 0; })},
      {"bypass as a wider network", changed([](RouteRow& r) { r.destination = Cidr{0xC6336400, 24}; })},
  };
  for (const Case& c : refused) {
    const auto added = table->add_route(c.row);
    // Has to be an ASSERT: calling error() on a result that holds success is undefined behaviour.
    ASSERT_FALSE(added) << c.name;
    EXPECT_TRUE(added.error().starts_with("refused: ")) << added.error();
  }
  // Interface 2 may carry the relay bypass, but that gives no right to change its address, MTU or
  // metric.
  EXPECT_FALSE(table->assign_address(2, 0x0A420002, 32));
  EXPECT_FALSE(table->set_mtu_and_metric(2, 1380));
  // Exactly the two accepted rows, in order. A refused row, or the region route tried before the
  // interface was opened, would show up here if it had reached the system table.
  EXPECT_EQ(system->routes, (std::vector<RouteRow>{bypass, region}));
}

}  // namespace
}  // namespace velkar
