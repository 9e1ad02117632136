#pragma once
// What an idle waiter must do through either of its waits, checked the same way
// on each platform (and on Windows for each of its clocks). A second wake signal
// stands in for the adapter's readiness handle (eventfd / event object); a
// loopback peer puts datagrams in front of the relay link.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/relay_socket.hpp"
#include "platform/tunnel_waiter.hpp"
#include "support/loopback_udp_peer.hpp"

namespace velkar::test {

using WaiterFactory = std::function<std::expected<std::unique_ptr<IdleWaiter>, std::string>(
    NativeHandle adapter_handle, const RelayLink& relay, const WakeSignal& wake)>;

struct WaiterParts {
  explicit WaiterParts(const WaiterFactory& make) {
    auto a = os::create_wake_signal();
    auto s = os::create_wake_signal();
    auto r = os::open_relay_socket(Ipv4Endpoint{0x7F000001, peer.port()});
    EXPECT_TRUE(a && s && r);
    adapter_ready = *a;
    stop = *s;
    relay = std::move(*r);
    auto w = make(adapter_ready->native_handle(), *relay, *stop);
    EXPECT_TRUE(w) << w.error();
    waiter = std::move(*w);
  }
  void drain_relay() {
    std::array<std::uint8_t, 64> buffer{};
    while (relay->receive(buffer)) {
    }
  }

  LoopbackUdpPeer peer;
  std::shared_ptr<WakeSignal> adapter_ready;
  std::shared_ptr<WakeSignal> stop;
  std::unique_ptr<RelayLink> relay;
  std::unique_ptr<IdleWaiter> waiter;
};

struct WaitKind {
  const char* name;
  void (IdleWaiter::*call)(std::chrono::nanoseconds);
};
inline constexpr WaitKind kWaitKinds[] = {{"wait", &IdleWaiter::wait}, {"wait_awake", &IdleWaiter::wait_awake}};

// A ready handle must end a wait long before its own timeout. The bounds are
// generous (busy machines, Wine); a waiter that misses the handle costs the test
// kLongWait and fails it, instead of hanging until the CTest timeout.
inline constexpr std::chrono::seconds kLongWait{30};
inline constexpr std::int64_t kPromptlyMs = 5000;

// How long one wait lasted, in milliseconds.
inline std::int64_t waited_ms(IdleWaiter& waiter, const WaitKind& kind, std::chrono::nanoseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  (waiter.*kind.call)(timeout);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

inline void expect_ready_handles_end_the_wait(const WaiterFactory& make) {
  using namespace std::chrono_literals;
  for (const auto& kind : kWaitKinds) {
    SCOPED_TRACE(kind.name);
    WaiterParts p(make);
    const auto waited = [&](std::chrono::nanoseconds timeout) { return waited_ms(*p.waiter, kind, timeout); };

    // Nothing ready: the timeout ends it, and not before; none at all polls once.
    const std::int64_t idle = waited(50ms);
    EXPECT_GE(idle, 25);
    EXPECT_LT(idle, kPromptlyMs);
    EXPECT_LT(waited(0ns), kPromptlyMs);
    EXPECT_LT(waited(-1ms), kPromptlyMs);

    // A datagram ends it; once read, nothing is left that would end the next
    // wait early (a socket event not reset, a timer still signalled from a wait
    // that a datagram ended before the timer's due time).
    ASSERT_TRUE(p.peer.send_to(*p.relay));
    EXPECT_LT(waited(kLongWait), kPromptlyMs) << "a datagram did not end the wait";
    p.drain_relay();
    const std::int64_t after_datagram = waited(50ms);
    EXPECT_GE(after_datagram, 25) << "the datagram read still ends waits";
    ASSERT_TRUE(p.peer.send_to(*p.relay));
    waited(20ms);
    std::this_thread::sleep_for(100ms);
    p.drain_relay();
    p.waiter->wait(0ns);  // takes a datagram signal that came while nobody waited
    EXPECT_GE(waited(200ms), 100) << "a wait ended by a datagram cut the next one short";

    // A stop ends it and stays set.
    p.stop->signal();
    EXPECT_LT(waited(kLongWait), kPromptlyMs) << "the stop signal did not end the wait";
    EXPECT_LT(waited(kLongWait), kPromptlyMs) << "the stop was lost after one wait";

    WaiterParts q(make);
    q.adapter_ready->signal();
    EXPECT_LT(waited_ms(*q.waiter, kind, kLongWait), kPromptlyMs) << "a ready adapter handle did not end the wait";
  }
}

}  // namespace velkar::test
