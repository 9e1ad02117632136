// The platform's idle waiter: a wake signal, a ready adapter handle or a datagram
// ends either wait at once rather than at its timeout, and a stop stays set.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "support/idle_waiter_checks.hpp"

namespace velkar {
namespace {

TEST(TunnelWaiter, ReadyHandlesEndEitherWaitAndStopStaysSet) {
  test::expect_ready_handles_end_the_wait(os::create_idle_waiter);
}

TEST(TunnelWaiter, RelaySocketReportsNothingWhenNoDatagramWaits) {
  const test::LoopbackUdpPeer peer;
  auto relay = os::open_relay_socket(Ipv4Endpoint{0x7F000001, peer.port()});
  ASSERT_TRUE(relay) << relay.error();
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_FALSE((*relay)->receive(buffer).has_value());
}

}  // namespace
}  // namespace velkar
