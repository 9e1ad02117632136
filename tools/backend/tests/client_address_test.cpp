// The per-client key: one IPv4 host or one IPv6 /64, however it is written.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "http/client_address.hpp"

namespace velkar::backend {
namespace {

TEST(ClientKey, FoldsEveryFormOfOneClient) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"::FFFF:c000:0207", "192.0.2.7"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:0db8:0001:0002:0000:0000:0000:0001", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(client_key(address), key) << address;
}

TEST(AddressText, MappedPeersReadAsIpv4) {
  // A socket that accepts both families reports an IPv4 peer in this mapped form.
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
  EXPECT_EQ(address_text(reinterpret_cast<sockaddr*>(&mapped)), "127.0.0.1");
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::5", &v6.sin6_addr), 1);
  EXPECT_EQ(address_text(reinterpret_cast<sockaddr*>(&v6)), "2001:db8::5");
  EXPECT_EQ(address_text(nullptr), "unknown");
}

// Only a balancer named as trusted speaks for its client, and only through the
// entry it appended itself: earlier entries are whatever the client sent.
TEST(ForwardedClient, OnlyATrustedBalancerNamesTheClient) {
  const std::vector<std::string> trusted{"10.0.0.5", "2001:db8::5"};
  struct Case {
    const char* peer;
    const char* forwarded_for;
    const char* client;
  };
  // The last entry counts, trimmed and rewritten in its shortest form. An empty header or a last
  // entry that is no address falls back to the peer itself, without trying earlier entries. The
  // last case has a peer outside the trusted list, so its header is ignored.
  const Case cases[] = {
      {"10.0.0.5", "198.51.100.7", "198.51.100.7"},
      {"10.0.0.5", "203.0.113.1, 198.51.100.7", "198.51.100.7"},
      {"10.0.0.5", "203.0.113.1,198.51.100.7 ", "198.51.100.7"},
      {"2001:db8::5", "2001:0db8:0:0:0:0:0:9", "2001:db8::9"},
      {"10.0.0.5", "", "10.0.0.5"},
      {"10.0.0.5", "198.51.100.7, not-an-address", "10.0.0.5"},
      {"192.0.2.9", "198.51.100.7", "192.0.2.9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forwarded_client(c.peer, c.forwarded_for, trusted), c.client) << c.peer << " / " << c.forwarded_for;
  }
}

}  // namespace
}  // namespace velkar::backend
