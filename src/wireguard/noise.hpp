#pragma once
// The Noise_IKpsk2 handshake of the protocol, both roles, for one configured peer.
// These functions fill and read whole messages except their MAC fields.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "wireguard/crypto.hpp"
#include "wireguard/messages.hpp"

namespace velkar::wg {

using Timestamp = std::array<std::uint8_t, kTimestampSize>;

// TAI64N label of a wall-clock time (big-endian seconds since 1970 + 2^62 + 10,
// then nanoseconds).
Timestamp tai64n(std::chrono::system_clock::time_point time);

// The long-lived key material of one local identity and its one peer, with every
// value the handshake derives from the static keys computed once.
struct StaticKeys {
  Secret<32> private_key;
  Bytes32 public_key{};
  Bytes32 peer_public_key{};
  Secret<32> preshared_key;  // zeros when none is configured
  Secret<32> static_static;  // DH(private_key, peer_public_key)
  Bytes32 hash_to_peer{};    // initial handshake hash when the peer responds
  Bytes32 hash_to_self{};    // initial handshake hash when we respond
  Bytes32 mac1_key_peer{};   // MAC1 key of messages we send
  Bytes32 mac1_key_self{};   // MAC1 key of messages we receive
  Bytes32 cookie_key_peer{};  // decrypts the peer's cookie replies
  Bytes32 cookie_key_self{};  // encrypts our cookie replies

  // Absent when the private key gives no public key or the peer key is of low order.
  static std::optional<StaticKeys> create(const Bytes32& private_key, const Bytes32& peer_public_key,
                                          const std::optional<Bytes32>& preshared_key);
};

// Chaining key and hash between the two messages of one handshake.
struct HandshakeState {
  Secret<32> chaining;
  Bytes32 hash{};
  Secret<32> ephemeral_private;
  Bytes32 remote_ephemeral{};
  std::uint32_t local_index = 0;
  std::uint32_t remote_index = 0;
};

struct SessionKeys {
  Secret<32> send;
  Secret<32> receive;
  std::uint32_t local_index = 0;
  std::uint32_t remote_index = 0;
  bool initiator = false;
};

using InitiationMessage = std::span<std::uint8_t, initiation::kSize>;
using ResponseMessage = std::span<std::uint8_t, response::kSize>;

// Initiator: the first message, then the session from the peer's response.
std::optional<HandshakeState> write_initiation(const StaticKeys& keys, std::uint32_t local_index,
                                               const Bytes32& ephemeral_private, const Timestamp& timestamp,
                                               InitiationMessage message);
std::optional<SessionKeys> read_response(const StaticKeys& keys, const HandshakeState& state,
                                         std::span<const std::uint8_t, response::kSize> message);

// Responder: the peer's initiation (only from the configured peer), then our response.
struct ReceivedInitiation {
  HandshakeState state;
  Timestamp timestamp{};
};
std::optional<ReceivedInitiation> read_initiation(const StaticKeys& keys,
                                                  std::span<const std::uint8_t, initiation::kSize> message);
std::optional<SessionKeys> write_response(const StaticKeys& keys, const HandshakeState& state,
                                          std::uint32_t local_index, const Bytes32& ephemeral_private,
                                          ResponseMessage message);

}  // namespace velkar::wg
