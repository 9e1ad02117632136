/*
 * Seals and opens transport messages under one session's pair of keys. seal places the packet
 * behind the header, pads it with zeros and encrypts it in place, with the send counter as nonce.
 * open reads the counter from the message, asks the replay window, decrypts, and only then records
 * the counter. A call that fails returns no size and leaves counter and window as they were.
 */
#include "wireguard/transport_session.hpp"

#include <algorithm>
#include <cstring>

namespace velkar::wg {

TransportSession::TransportSession(Aead send, Aead receive, const SessionKeys& keys, Duration created)
    : send_(std::move(send)),
      receive_(std::move(receive)),
      local_index_(keys.local_index),
      remote_index_(keys.remote_index),
      initiator_(keys.initiator),
      created_(created) {}

std::optional<TransportSession> TransportSession::create(const SessionKeys& keys, Duration created) {
  auto send = Aead::create(keys.send.bytes);
  auto receive = Aead::create(keys.receive.bytes);
  if (!send || !receive) return std::nullopt;
  return TransportSession(std::move(*send), std::move(*receive), keys, created);
}

std::size_t TransportSession::sealed_size(std::size_t packet_size) {
  // Rounds up to the padding multiple; an empty packet stays at 0, so a keepalive is only header
  // and tag.
  const std::size_t padded = (packet_size + kPaddingMultiple - 1) / kPaddingMultiple * kPaddingMultiple;
  return transport::kHeaderSize + padded + kTagSize;
}

std::optional<std::size_t> TransportSession::seal(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out) {
  const std::size_t size = sealed_size(packet.size());
  if (out.size() < size || send_counter_ >= kRejectAfterMessages) return std::nullopt;
  const std::size_t padded = size - transport::kHeaderSize - kTagSize;
  auto body = out.subspan(transport::kHeaderSize, padded);
  // The packet may already sit inside out.
  if (!packet.empty()) std::memmove(body.data(), packet.data(), packet.size());
  std::fill(body.begin() + packet.size(), body.end(), std::uint8_t{0});
  // The header goes in after the move, because a packet lying at the start of out would be
  // overwritten by it.
  store_le32(out, static_cast<std::uint32_t>(MessageType::Transport));
  store_le32(out.subspan(transport::kReceiver), remote_index_);
  store_le64(out.subspan(transport::kCounter), send_counter_);
  if (!send_.seal(counter_nonce(send_counter_), {}, body, out.subspan(transport::kHeaderSize + padded).first<kTagSize>())) {
    return std::nullopt;
  }
  // Advances only after a successful seal, so no two returned messages share a nonce under this
  // key.
  ++send_counter_;
  return size;
}

bool TransportSession::counter_acceptable(std::span<const std::uint8_t> message) const {
  return replay_.would_accept(load_le64(message.subspan(transport::kCounter)), kRejectAfterMessages);
}

std::optional<std::size_t> TransportSession::open(std::span<const std::uint8_t> message, std::span<std::uint8_t> out) {
  const std::uint64_t counter = load_le64(message.subspan(transport::kCounter));
  if (!replay_.would_accept(counter, kRejectAfterMessages)) return std::nullopt;
  auto sealed = message.subspan(transport::kHeaderSize);
  // The message must hold at least header and tag or this unsigned subtraction wraps;
  // PeerEngine::decapsulate rejects anything below transport::kMinSize first.
  const std::size_t size = sealed.size() - kTagSize;
  if (out.size() < size) return std::nullopt;
  if (!receive_.open(counter_nonce(counter), {}, sealed, out)) return std::nullopt;
  // Only an authentic message may move the window.
  if (!replay_.accept(counter, kRejectAfterMessages)) return std::nullopt;
  return size;
}

}  // namespace velkar::wg
