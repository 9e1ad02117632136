#pragma once
// One session's transport keys: sealing and opening of transport messages with
// the send counter and the replay window.
#include <cstdint>
#include <optional>
#include <span>

#include "wireguard/aead.hpp"
#include "wireguard/messages.hpp"
#include "wireguard/noise.hpp"
#include "wireguard/replay_window.hpp"

namespace velkar::wg {

class TransportSession {
 public:
  static std::optional<TransportSession> create(const SessionKeys& keys, Duration created);

  // Size of the transport message for a packet of this size (padding included).
  static std::size_t sealed_size(std::size_t packet_size);
  // Writes the transport message into out; its size, or absent when the counter
  // is used up or out is too small.
  std::optional<std::size_t> seal(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out);

  // Checks before decrypting whether the message's counter can still be accepted.
  bool counter_acceptable(std::span<const std::uint8_t> message) const;
  // Decrypts an authentic, fresh transport message into out; the plaintext size
  // (padding included).
  std::optional<std::size_t> open(std::span<const std::uint8_t> message, std::span<std::uint8_t> out);

  std::uint32_t local_index() const { return local_index_; }
  std::uint32_t remote_index() const { return remote_index_; }
  bool initiator() const { return initiator_; }
  Duration created() const { return created_; }
  std::uint64_t send_counter() const { return send_counter_; }

 private:
  TransportSession(Aead send, Aead receive, const SessionKeys& keys, Duration created);
  Aead send_;
  Aead receive_;
  std::uint32_t local_index_;
  std::uint32_t remote_index_;
  bool initiator_;
  Duration created_;
  std::uint64_t send_counter_ = 0;
  ReplayWindow replay_;
};

}  // namespace velkar::wg
