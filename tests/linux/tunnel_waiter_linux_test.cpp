// The pass after an idle wait reads only the sides the wait reported ready; a
// ready side reported as not ready would leave its packet until the next wake.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/relay_socket.hpp"
#include "platform/tunnel_waiter.hpp"

namespace velkar {
namespace {

using namespace std::chrono_literals;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

std::uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

TEST(TunnelWaiterLinux, ReportsWhichSideIsReady) {
  // A "relay" of our own on loopback, so a datagram can be sent to the link.
  const int relay_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(relay_fd, 0);
  const sockaddr_in any = loopback(0);
  ASSERT_EQ(::bind(relay_fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  auto link = os::open_relay_socket(Ipv4Endpoint{0x7F000001, local_port(relay_fd)});
  auto adapter = os::create_wake_signal();  // stands in for the adapter's handle
  auto stop = os::create_wake_signal();
  ASSERT_TRUE(link && adapter && stop);
  auto waiter = os::create_idle_waiter((*adapter)->native_handle(), **link, **stop);
  ASSERT_TRUE(waiter);
  auto& w = **waiter;

  w.wait(1ms);
  EXPECT_FALSE(w.ready().adapter);
  EXPECT_FALSE(w.ready().relay);

  const sockaddr_in link_address = loopback(local_port(static_cast<int>((*link)->native_handle())));
  ASSERT_EQ(::sendto(relay_fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&link_address), sizeof link_address), 1);
  w.wait(30s);
  EXPECT_FALSE(w.ready().adapter);
  EXPECT_TRUE(w.ready().relay);

  (*adapter)->signal();
  w.wait(30s);
  EXPECT_TRUE(w.ready().adapter);
  EXPECT_TRUE(w.ready().relay);  // still unread: poll reports it again

  ::close(relay_fd);
}

}  // namespace
}  // namespace velkar
