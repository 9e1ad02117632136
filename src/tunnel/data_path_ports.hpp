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

  // Several datagrams in as few system calls as the platform allows; the defaults
  // are the one-at-a-time calls above, which is all a platform or a fake needs.
  //
  // Hands the datagrams to the system in order, as send() one by one would: one the
  // system refuses is dropped and the rest still go. The bytes of those handed over.
  virtual std::size_t send_batch(std::span<const std::span<const std::uint8_t>> datagrams) {
    std::size_t bytes = 0;
    for (const auto datagram : datagrams) {
      if (send(datagram)) bytes += datagram.size();
    }
    return bytes;
  }
  // Up to buffers.size() waiting datagrams in arrival order, the i-th into buffers[i]
  // with its length in lengths[i]. How many; fewer than asked means nothing more
  // was waiting (or an error), so the caller need not ask again before it waits.
  virtual std::size_t receive_batch(std::span<const std::span<std::uint8_t>> buffers, std::span<std::size_t> lengths) {
    std::size_t i = 0;
    for (; i < buffers.size() && i < lengths.size(); ++i) {
      const auto length = receive(buffers[i]);
      if (!length) break;
      lengths[i] = *length;
    }
    return i;
  }
};

// Set once to make the tunnel thread's waits return; stays set.
class WakeSignal {
 public:
  virtual ~WakeSignal() = default;
  virtual void signal() = 0;  // any thread
  virtual NativeHandle native_handle() const = 0;
};

// Which sides a wait found with something to read.
struct Readiness {
  bool adapter = true;
  bool relay = true;
};

// Sleeps until the adapter has a packet, the relay link has a datagram, the wake
// signal is set, or the timeout passes, whichever comes first.
class IdleWaiter {
 public:
  virtual ~IdleWaiter() = default;
  virtual void wait(std::chrono::nanoseconds timeout) = 0;
  // The same wait without letting the CPU sleep: polls until something is ready,
  // the wake signal is set or the timeout passes. For the short moment before a
  // packet of a steady flow is due, so that it is taken by a thread already
  // running instead of one the system must first wake. A platform that cannot
  // poll sleeps as wait() does.
  virtual void wait_awake(std::chrono::nanoseconds timeout) { wait(timeout); }
  // What the last wait found ready, so that the pass after it skips the empty
  // read of the other side. Both, where the platform cannot tell or must drain
  // anyway (an auto-reset event): an empty read costs little, a skipped one
  // with a packet behind it would cost a wake-up.
  virtual Readiness ready() const { return {}; }
};

}  // namespace velkar
