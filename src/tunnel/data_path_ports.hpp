#pragma once
// The I/O the data path drives besides the adapter: the UDP link to the relay, a
// thread-safe wake signal and the idle waiter. The platform layer implements them
// (src/platform/relay_socket.hpp, src/platform/tunnel_waiter.hpp); tests use fakes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velkar {

// A file descriptor on Linux, a SOCKET or HANDLE on Windows.
using NativeHandle = std::intptr_t;

class RelayLink {
 public:
  virtual ~RelayLink() = default;
  // False when the datagram was not handed to the system.
  virtual bool send(std::span<const std::uint8_t> datagram) = 0;
  // The length of one received datagram; absent when none is waiting or on error.
  virtual std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) = 0;
  virtual NativeHandle native_handle() const = 0;
};

// Set once to make the tunnel thread's waits return; stays set.
class WakeSignal {
 public:
  virtual ~WakeSignal() = default;
  virtual void signal() = 0;  // any thread
  virtual NativeHandle native_handle() const = 0;
};

// Sleeps until the adapter has a packet, the relay link has a datagram, the wake
// signal is set, or the timeout passes, whichever comes first.
class IdleWaiter {
 public:
  virtual ~IdleWaiter() = default;
  virtual void wait(std::chrono::nanoseconds timeout) = 0;
};

}  // namespace velkar
