// The platform's idle waiter: a wake signal or a ready adapter handle ends a wait
// that would otherwise last an hour, and a stop stays set. A second wake signal
// stands in for the adapter's readiness handle (eventfd / event object).
#include <gtest/gtest.h>

#include "platform/relay_socket.hpp"
#include "platform/tunnel_waiter.hpp"

namespace velkar {
namespace {

using namespace std::chrono_literals;

struct WaiterParts {
  std::shared_ptr<WakeSignal> adapter_ready;
  std::shared_ptr<WakeSignal> stop;
  std::unique_ptr<RelayLink> relay;
  std::unique_ptr<IdleWaiter> waiter;
};

WaiterParts make_parts() {
  WaiterParts p;
  auto a = os::create_wake_signal();
  auto s = os::create_wake_signal();
  auto r = os::open_relay_socket(Ipv4Endpoint{0x7F000001, 9});
  EXPECT_TRUE(a && s && r);
  p.adapter_ready = *a;
  p.stop = *s;
  p.relay = std::move(*r);
  auto w = os::create_idle_waiter(p.adapter_ready->native_handle(), *p.relay, *p.stop);
  EXPECT_TRUE(w) << w.error();
  p.waiter = std::move(*w);
  return p;
}

TEST(TunnelWaiter, ReadyHandlesEndTheWaitAndStopStaysSet) {
  auto p = make_parts();
  p.waiter->wait(5ms);  // nothing ready: the timeout ends it
  p.stop->signal();
  p.waiter->wait(1h);
  p.waiter->wait(1h);  // still set: a stop is never lost

  auto q = make_parts();
  q.adapter_ready->signal();
  q.waiter->wait(1h);
}

TEST(TunnelWaiter, RelaySocketReportsNothingWhenNoDatagramWaits) {
  auto p = make_parts();
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_FALSE(p.relay->receive(buffer).has_value());
}

}  // namespace
}  // namespace velkar
