#pragma once
// The WireGuard protocol engine for one peer (the relay). No I/O: every call takes
// its input and a caller-owned output buffer and returns one result. Both clocks
// and the randomness come from the caller.
//
// Contract the data path relies on:
//  - decapsulating an empty input after SendToRelay or DeliverIPv4 returns the
//    next queued output, ending with Idle;
//  - any result other than SendToRelay from handshake_initiation, encapsulate and
//    update_timers means there is nothing to send;
//  - packets encapsulated while no session exists are queued and sent once the
//    handshake completes;
//  - no heap allocation per packet.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "wireguard/key.hpp"

namespace velkar::wg {

enum class ResultKind { Idle, SendToRelay, DeliverIPv4, DeliverIPv6, Rejected };

struct Result {
  ResultKind kind = ResultKind::Idle;
  std::span<std::uint8_t> data;  // inside the caller's output buffer (SendToRelay, Deliver*)
};

// Monotonic time since an arbitrary origin.
using Clock = std::function<std::chrono::nanoseconds()>;
// Calendar time, for the handshake's timestamp only.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
// Fills the span with cryptographic randomness; false on failure.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

struct EngineConfig {
  Key private_key{};
  Key peer_public_key{};
  std::optional<Key> preshared_key;
  std::uint16_t persistent_keepalive = 0;  // seconds, 0 = off
  std::uint32_t local_index = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual Result handshake_initiation(std::span<std::uint8_t> out, bool force) = 0;
  virtual Result encapsulate(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out) = 0;
  virtual Result decapsulate(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out) = 0;
  virtual Result update_timers(std::span<std::uint8_t> out) = 0;
  // The earliest instant (on the engine's clock) at which update_timers has
  // something to do; absent while no timer is armed. Lets the caller sleep
  // until then instead of ticking on a fixed period; an earlier update is harmless.
  virtual std::optional<std::chrono::nanoseconds> next_timer() const = 0;
};

// What the engine reads of the world; it reads nothing else.
struct EngineEnvironment {
  Clock clock;
  WallClock wall_clock;
  RandomSource random;
};

// Fails when the keys cannot be used (for example a low-order peer key) or the
// environment lacks one of its parts.
std::expected<std::unique_ptr<Engine>, std::string> create_engine(const EngineConfig& config,
                                                                   EngineEnvironment environment);

}  // namespace velkar::wg
