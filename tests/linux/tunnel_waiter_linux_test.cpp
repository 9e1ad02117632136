// The pass after an idle wait reads only the sides the wait reported ready; a
// ready side reported as not ready would leave its packet until the next wake.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/relay_socket.hpp"
#include "platform/tunnel_waiter.hpp"
#include "support/loopback_udp_peer.hpp"

namespace velkar {
namespace {

using namespace std::chrono_literals;

TEST(TunnelWaiterLinux, ReportsWhichSideIsReady) {
  // A "relay" of our own on loopback, so a datagram can be sent to the link.
  const test::LoopbackUdpPeer relay;
  ASSERT_NE(relay.port(), 0);
  auto link = os::open_relay_socket(Ipv4Endpoint{0x7F000001, relay.port()});
  auto adapter = os::create_wake_signal();  // stands in for the adapter's handle
  auto stop = os::create_wake_signal();
  ASSERT_TRUE(link && adapter && stop);
  auto waiter = os::create_idle_waiter((*adapter)->native_handle(), **link, **stop);
  ASSERT_TRUE(waiter);
  auto& w = **waiter;

  w.wait(1ms);
  EXPECT_FALSE(w.ready().adapter);
  EXPECT_FALSE(w.ready().relay);

  ASSERT_TRUE(relay.send_to(**link));
  w.wait(30s);
  EXPECT_FALSE(w.ready().adapter);
  EXPECT_TRUE(w.ready().relay);

  (*adapter)->signal();
  w.wait(30s);
  EXPECT_TRUE(w.ready().adapter);
  EXPECT_TRUE(w.ready().relay);  // still unread: poll reports it again
}

}  // namespace
}  // namespace velkar
