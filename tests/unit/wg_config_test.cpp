/*
 * Checks how tunnel settings are built from configuration text, from a file on disk and from the
 * fields of a session reply. Most text cases take the complete file made by conf() and add a line
 * to one section; since the last value of a key wins, the added line alone decides the result.
 * Faults are mostly compared by their exact message, which also fixes which of several faults is
 * reported.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/wg_config.hpp"

namespace velkar {
namespace {

// Each key is 44 base64 characters ending in one '=', which decodes to 11 * 3 - 1 = 32 bytes. The
// second one also serves as a preshared key below.
constexpr const char* kPrivate = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
constexpr const char* kPublic = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";

// A complete file with every key in unusual letter case, CRLF line ends and no
// final line feed; the lines a case adds come last and so win.
std::string conf(std::string_view interface_extra = "", std::string_view peer_extra = "") {
  // The extras are inserted as they are, so one argument can hold several lines or even open a new
  // section. An empty interface_extra leaves a blank line before "[ peer ]", which the parser has
  // to accept.
  return std::string("# comment\r\n[Interface]\r\nprivatekey = ") + kPrivate +
         "\r\nADDRESS = 10.8.0.2/24\r\nListenPort = 51820\r\nDNS = 1.1.1.1\r\n" + std::string(interface_extra) +
         "\r\n[ peer ]\r\nPublicKey=" + kPublic +
         "\r\nEndpoint = 127.0.0.1:51820\r\nAllowedIPs = 0.0.0.0/0\r\n" + std::string(peer_extra);
}

TEST(WgConfigText, ReadsACompleteFile) {
  // The second MTU stands under [Extra], a section that is not read, so it must not replace the
  // 1400 although it comes later.
  auto c = parse_wg_config_text(conf("MTU = 1400", "persistentKEEPALIVE = 15\n[Extra]\nMTU = 9"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->endpoint_text, "127.0.0.1:51820");
  // Addresses are held as one number with the first octet on top: 127 is 0x7f and the final 1 is
  // the lowest byte.
  EXPECT_EQ(c->endpoint, (Ipv4Endpoint{0x7f000001, 51820}));
  EXPECT_EQ(format_endpoint(c->endpoint), "127.0.0.1:51820");
  EXPECT_EQ(c->private_key, decode_key(kPrivate, "x").value());
  EXPECT_EQ(c->peer_public_key, decode_key(kPublic, "x").value());
  EXPECT_EQ(c->address, 0x0a080002u);
  EXPECT_EQ(c->prefix_len, 24);
  EXPECT_EQ(c->mtu, 1400u);
  EXPECT_EQ(c->persistent_keepalive, 15);
  EXPECT_FALSE(c->preshared_key);
}

// Covers values that are corrected instead of refused. The MTU is held between 1280 and 1440, so
// 9000 gives 1440 and 1000 gives 1280. A keepalive that is no number or does not fit 16 bits falls
// back to the default 25, while an explicit 0 is kept.
TEST(WgConfigText, AppliesTheValueRules) {
  struct Case {
    std::string interface_extra;
    std::string peer_extra;
    std::uint32_t mtu;
    std::uint16_t keepalive;
    std::uint8_t prefix;
  };
  // In a list of addresses the first one counts. A missing prefix means 32 and /40 is lowered to
  // 32, whereas /256 is an error in the fault table further down.
  const Case cases[] = {
      {"", "", 1380, 25, 24},
      {"MTU = 9000", "", 1440, 25, 24},
      {"MTU = 1000", "", 1280, 25, 24},
      {"MTU = +1300", "", 1300, 25, 24},
      {"", "PersistentKeepalive = abc", 1380, 25, 24},
      {"", "PersistentKeepalive = 0", 1380, 0, 24},
      {"", "PersistentKeepalive = 70000", 1380, 25, 24},
      {"Address = 10.8.0.2/24, fd00::2/64", "", 1380, 25, 24},
      {"Address = 10.8.0.2", "", 1380, 25, 32},
      {"Address = 10.8.0.2/40", "", 1380, 25, 32},
      {"Address = 10.8.0.2 / 16", "", 1380, 25, 16},
      {"MTU = 1300\nMTU = 1290", "", 1290, 25, 24},
      {"no equals sign here", "", 1380, 25, 24},
  };
  for (const auto& c : cases) {
    auto config = parse_wg_config_text(conf(c.interface_extra, c.peer_extra));
    ASSERT_TRUE(config) << c.interface_extra << c.peer_extra << ": " << config.error();
    EXPECT_EQ(config->mtu, c.mtu) << c.interface_extra;
    EXPECT_EQ(config->persistent_keepalive, c.keepalive) << c.peer_extra;
    EXPECT_EQ(config->prefix_len, c.prefix) << c.interface_extra;
    EXPECT_EQ(config->address, 0x0a080002u) << c.interface_extra;
  }
}

TEST(WgConfigText, ReadsThePresharedKey) {
  auto c = parse_wg_config_text(conf("", std::string("PresharedKey = ") + kPublic));
  ASSERT_TRUE(c) << c.error();
  // Must stop the test when the key is absent, because the next line dereferences the optional.
  ASSERT_TRUE(c->preshared_key);
  EXPECT_EQ(*c->preshared_key, decode_key(kPublic, "x").value());
}

// Some texts have several faults, and the expected message shows which one comes first. Missing
// values are reported in the order Endpoint, PrivateKey, PublicKey, Address: the text with only an
// Interface address also lacks both keys, yet the Endpoint is named.
TEST(WgConfigText, ReportsTheFirstFault) {
  // Holds every required value except the endpoint, so the last two rows fail only because their
  // Endpoint line stands outside [Peer].
  const std::string keys = std::string("[Interface]\nPrivateKey = ") + kPrivate + "\nAddress = 10.0.0.2\n[Peer]\nPublicKey = " +
                           kPublic + "\n";
  struct Case {
    std::string text;
    std::string error;
  };
  // The 24-character PublicKey is valid base64 but gives 6 * 3 - 2 = 16 bytes, so it fails on
  // length alone. In the symbol message 33 is the character code of '!'. An MTU that cannot be
  // read is an error, unlike an unreadable keepalive.
  const Case cases[] = {
      {conf("MTU = 1380 # comment"), "invalid MTU '1380 # comment'"},
      {conf("MTU = -5"), "invalid MTU '-5'"},
      {conf("Address = 10.8.0.2/x"), "invalid Address prefix '10.8.0.2/x'"},
      {conf("Address = 10.8.0.2/256"), "invalid Address prefix '10.8.0.2/256'"},
      {conf("Address = 10.8.0.256/24"), "invalid Address IPv4 '10.8.0.256'"},
      {conf("Address = fd00::2/64"), "invalid Address IPv4 'fd00::2'"},
      {conf("PrivateKey = abc"), "invalid base64 for PrivateKey: Invalid padding"},
      {conf("", "PublicKey = AAAAAAAAAAAAAAAAAAAAAA=="), "PublicKey must decode to 32 bytes, got 16"},
      {conf("", "PresharedKey = !"), "invalid base64 for PresharedKey: Invalid symbol 33, offset 0."},
      {"[Interface]\nAddress = 10.0.0.2\n", "missing Peer.Endpoint in WireGuard config"},
      {"[Peer]\nEndpoint = relay.example\n", "failed to resolve Endpoint 'relay.example': invalid socket address"},
      {conf("", "Endpoint = 127.0.0.1:port"), "failed to resolve Endpoint '127.0.0.1:port': invalid port value"},
      {conf("", "Endpoint = [::1]:51820"), "Endpoint '[::1]:51820' did not resolve to an IPv4 address"},
      {"[Peer]\nEndpoint = 127.0.0.1:1\nPublicKey = " + std::string(kPublic), "missing Interface.PrivateKey"},
      {std::string("[Interface]\nPrivateKey = ") + kPrivate + "\n[Peer]\nEndpoint = 127.0.0.1:1", "missing Peer.PublicKey"},
      {std::string("[Interface]\nPrivateKey = ") + kPrivate + "\n[Peer]\nPublicKey = " + kPublic +
           "\nEndpoint = 127.0.0.1:1",
       "missing Interface.Address"},
      // Settings outside the two sections do not count.
      {"Endpoint = 127.0.0.1:1\n" + keys, "missing Peer.Endpoint in WireGuard config"},
      {keys + "[Other]\nEndpoint = 127.0.0.1:1\n", "missing Peer.Endpoint in WireGuard config"},
  };
  for (const auto& c : cases) {
    auto config = parse_wg_config_text(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error(), c.error) << c.text;
  }
}

// Unlike the numeric endpoints in the other tests, this one depends on the machine: its resolver
// has to map localhost to 127.0.0.1.
TEST(WgConfigText, ResolvesHostNamesThroughTheSystemResolver) {
  auto c = parse_wg_config_text(conf("", "Endpoint = localhost:443"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->endpoint, (Ipv4Endpoint{0x7f000001, 443}));
}

// Gives each test a directory of its own under the system's temporary path and removes it with all
// its content afterwards.
class WgConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the path keeps tests of this fixture apart within one run.
    dir_ = std::filesystem::temp_directory_path() /
           ("velkar-wgconf-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    // Binary mode keeps the CRLF line ends and raw bytes unchanged on every platform. The
    // temporary stream is closed at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(WgConfigFile, ReadsAFileAndReportsUnreadableOnes) {
  auto good = parse_wg_config_file(write("good.conf", conf()));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->prefix_len, 24);

  auto missing_path = dir_ / "missing.conf";
  auto missing = parse_wg_config_file(missing_path);
  ASSERT_FALSE(missing);
  // The reason after this prefix comes from the system and differs between platforms, so the test
  // only asks that some text follows.
  const std::string prefix = "failed to read WireGuard config " + missing_path.string() + ": ";
  EXPECT_EQ(missing.error().rfind(prefix, 0), 0u) << missing.error();
  EXPECT_GT(missing.error().size(), prefix.size());

  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The rest of the file is the same as the
  // good one, so they alone cause the refusal, which is reported as a read failure.
  auto binary = parse_wg_config_file(write("bad.conf", conf() + "\xff\xfe"));
  ASSERT_FALSE(binary);
  EXPECT_NE(binary.error().find("failed to read WireGuard config"), std::string::npos);
}

// In a session reply the prefix is a field of its own, so whatever follows the slash in tunnel_ip
// is dropped, even "/junk", which configuration text would not allow. The limits are the same as
// for text: prefix 40 becomes 32, MTU 0 becomes 1280 and 9000 becomes 1440.
TEST(WgConfigSession, BuildsTheSettingsFromASessionReply) {
  const wg::Key private_key = decode_key(kPrivate, "x").value();
  struct Case {
    std::string tunnel_ip;
    std::uint32_t prefix;
    std::uint32_t mtu;
    std::uint32_t want_address;
    std::uint8_t want_prefix;
    std::uint32_t want_mtu;
  };
  const Case cases[] = {
      {"10.66.0.5/16", 40, 1420, 0x0a420005, 32, 1420},
      {" 10.66.0.5 ", 24, 0, 0x0a420005, 24, 1280},
      {"10.66.0.5/junk", 32, 9000, 0x0a420005, 32, 1440},
  };
  for (const auto& c : cases) {
    auto config = wg_config_from_session(private_key, kPublic, c.tunnel_ip, c.prefix, "127.0.0.1:51820", c.mtu, 0);
    ASSERT_TRUE(config) << c.tunnel_ip << ": " << config.error();
    EXPECT_EQ(config->address, c.want_address);
    EXPECT_EQ(config->prefix_len, c.want_prefix);
    EXPECT_EQ(config->mtu, c.want_mtu);
    EXPECT_EQ(config->persistent_keepalive, 0);
    EXPECT_EQ(config->private_key, private_key);
    EXPECT_EQ(config->endpoint, (Ipv4Endpoint{0x7f000001, 51820}));
    EXPECT_EQ(config->endpoint_text, "127.0.0.1:51820");
    EXPECT_FALSE(config->preshared_key);
  }
}

// The messages name the session fields instead of the file's keys. A bad tunnel_ip is quoted
// whole, with its "/24", while the file parser quotes only the address part.
TEST(WgConfigSession, ReportsEachFault) {
  const wg::Key private_key{};
  struct Case {
    std::string key, tunnel_ip, endpoint, error;
  };
  // "AAAA" is valid base64 for 3 bytes and fails on length; 37 is the character code of '%'.
  const Case cases[] = {
      {"AAAA", "10.0.0.2", "127.0.0.1:1", "server_public_key must decode to 32 bytes, got 3"},
      {"%", "10.0.0.2", "127.0.0.1:1", "invalid base64 for server_public_key: Invalid symbol 37, offset 0."},
      {kPublic, "10.0.0.300/24", "127.0.0.1:1", "invalid session tunnel_ip '10.0.0.300/24'"},
      {kPublic, "", "127.0.0.1:1", "invalid session tunnel_ip ''"},
      {kPublic, "10.0.0.2", "127.0.0.1", "failed to resolve session endpoint '127.0.0.1': invalid socket address"},
      {kPublic, "10.0.0.2", "[::1]:1", "endpoint '[::1]:1' did not resolve to IPv4"},
  };
  for (const auto& c : cases) {
    auto config = wg_config_from_session(private_key, c.key, c.tunnel_ip, 32, c.endpoint, 1380, 25);
    ASSERT_FALSE(config) << c.error;
    EXPECT_EQ(config.error(), c.error);
  }
}

}  // namespace
}  // namespace velkar
