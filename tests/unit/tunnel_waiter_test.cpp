// The platform's idle waiter: a wake signal or a ready adapter handle ends a wait
// at once rather than at its timeout, and a stop stays set. A second wake signal
// stands in for the adapter's readiness handle (eventfd / event object).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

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

// How long one wait lasted, in milliseconds.
std::int64_t waited_ms(IdleWaiter& waiter, std::chrono::nanoseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  waiter.wait(timeout);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A ready handle must end a wait long before its own timeout. The bound is
// generous (busy machines, Wine); a waiter that misses the handle costs the
// test kLongWait and fails it, instead of hanging until the CTest timeout.
constexpr auto kLongWait = 30s;
constexpr std::int64_t kPromptlyMs = 5000;

TEST(TunnelWaiter, ReadyHandlesEndTheWaitAndStopStaysSet) {
  auto p = make_parts();
  // Nothing ready: the timeout ends it, and not before.
  const std::int64_t idle = waited_ms(*p.waiter, 50ms);
  EXPECT_GE(idle, 25);
  EXPECT_LT(idle, kPromptlyMs);
  p.stop->signal();
  EXPECT_LT(waited_ms(*p.waiter, kLongWait), kPromptlyMs) << "the stop signal did not end the wait";
  EXPECT_LT(waited_ms(*p.waiter, kLongWait), kPromptlyMs) << "the stop was lost after one wait";

  auto q = make_parts();
  q.adapter_ready->signal();
  EXPECT_LT(waited_ms(*q.waiter, kLongWait), kPromptlyMs) << "a ready adapter handle did not end the wait";
}

TEST(TunnelWaiter, RelaySocketReportsNothingWhenNoDatagramWaits) {
  auto p = make_parts();
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_FALSE(p.relay->receive(buffer).has_value());
}

}  // namespace
}  // namespace velkar
