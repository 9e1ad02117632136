// The handshake side of PeerEngine: our initiations, the peer's initiations and
// responses, and cookie replies.
#include <algorithm>

#include "wireguard/peer_engine.hpp"

namespace velkar::wg {
namespace {

Result send(std::span<std::uint8_t> out, std::size_t size) { return {ResultKind::SendToRelay, out.first(size)}; }
Result rejected() { return {ResultKind::Rejected, {}}; }
Result idle() { return {ResultKind::Idle, {}}; }

// Adds one nanosecond to a TAI64N label (its nanosecond field never reaches 10^9 - 1
// from the clock, so carrying into the seconds is never needed in practice).
void increment(Timestamp& timestamp) {
  for (std::size_t i = timestamp.size(); i-- > 0;) {
    if (++timestamp[i] != 0) break;
  }
}

}  // namespace

Timestamp PeerEngine::next_timestamp() {
  // The responder drops an initiation whose timestamp is not newer than the last
  // one it accepted, so ours never go backwards, whatever the wall clock does.
  Timestamp timestamp = tai64n(wall_clock_());
  if (!std::lexicographical_compare(last_timestamp_sent_.begin(), last_timestamp_sent_.end(), timestamp.begin(),
                                    timestamp.end())) {
    timestamp = last_timestamp_sent_;
    increment(timestamp);
  }
  last_timestamp_sent_ = timestamp;
  return timestamp;
}

std::optional<Cookie> PeerEngine::fresh_cookie(Duration t) const {
  if (cookie_ && t - cookie_received_ < kCookieLifetime) return cookie_;
  return std::nullopt;
}

Result PeerEngine::send_initiation(std::span<std::uint8_t> out, Duration t, bool bypass_rate_limit) {
  if (out.size() < initiation::kSize) return rejected();
  if (!bypass_rate_limit && timers_.last_initiation_sent && t - *timers_.last_initiation_sent < kRekeyTimeout) {
    return idle();
  }
  Secret<32> ephemeral;
  if (!random_key(ephemeral.bytes)) return rejected();
  auto message = out.first<initiation::kSize>();
  const std::uint32_t index = allocate_index();
  auto state = write_initiation(keys_, index, ephemeral.bytes, next_timestamp(), message);
  if (!state) return rejected();
  write_macs(message, keys_.mac1_key_peer, fresh_cookie(t));
  std::copy_n(message.begin() + initiation::kMac1, kMacSize, last_sent_mac1_.begin());
  last_sent_index_ = index;
  sent_handshake_message_ = true;
  pending_ = std::move(*state);
  handshake_wanted_ = false;
  timers_.handshake_initiated(t, jitter(), false);
  timers_.authenticated_sent();
  timers_.traversal(t, keepalive_interval());
  return send(out, initiation::kSize);
}

Result PeerEngine::on_initiation(std::span<const std::uint8_t> message, std::span<std::uint8_t> out, Duration t) {
  if (!mac1_valid(message, keys_.mac1_key_self)) return rejected();
  if (last_initiation_received_ && t - *last_initiation_received_ < kInitiationMinInterval) return rejected();
  if (out.size() < response::kSize) return rejected();
  auto received = read_initiation(keys_, message.first<initiation::kSize>());
  if (!received) return rejected();
  // A replayed initiation carries an old timestamp.
  if (!std::lexicographical_compare(last_timestamp_received_.begin(), last_timestamp_received_.end(),
                                    received->timestamp.begin(), received->timestamp.end())) {
    return rejected();
  }
  Secret<32> ephemeral;
  if (!random_key(ephemeral.bytes)) return rejected();
  auto reply = out.first<response::kSize>();
  const std::uint32_t index = allocate_index();
  auto session = write_response(keys_, received->state, index, ephemeral.bytes, reply);
  if (!session) return rejected();
  auto transport = TransportSession::create(*session, t);
  if (!transport) return rejected();
  last_timestamp_received_ = received->timestamp;
  last_initiation_received_ = t;
  write_macs(reply, keys_.mac1_key_peer, fresh_cookie(t));
  std::copy_n(reply.begin() + response::kMac1, kMacSize, last_sent_mac1_.begin());
  last_sent_index_ = index;
  sent_handshake_message_ = true;

  // Our answer is only usable once the initiator has sent on it; until then the
  // current session keeps carrying traffic.
  next_ = std::move(*transport);
  previous_.reset();
  timers_.session_derived(t);
  timers_.authenticated_received();
  timers_.authenticated_sent();
  timers_.traversal(t, keepalive_interval());
  return send(out, response::kSize);
}

Result PeerEngine::on_response(std::span<const std::uint8_t> message, std::span<std::uint8_t> out, Duration t) {
  if (!mac1_valid(message, keys_.mac1_key_self)) return rejected();
  if (!pending_ || load_le32(message.subspan(response::kReceiver)) != pending_->local_index) return rejected();
  auto session = read_response(keys_, *pending_, message.first<response::kSize>());
  if (!session) return rejected();
  auto transport = TransportSession::create(*session, t);
  if (!transport) return rejected();
  pending_.reset();

  if (next_) {
    previous_ = std::move(next_);
    next_.reset();
  } else {
    previous_ = std::move(current_);
  }
  current_ = std::move(*transport);
  handshake_wanted_ = false;
  sent_last_minute_handshake_ = false;
  timers_.handshake_complete();
  timers_.session_derived(t);
  timers_.authenticated_received();
  timers_.traversal(t, keepalive_interval());
  // The responder needs our first transport message to confirm the session: the
  // oldest waiting packet, else a keepalive.
  if (!queue_.empty()) return flush_next(out, t);
  return seal_packet({}, out, t);
}

Result PeerEngine::on_cookie_reply(std::span<const std::uint8_t> message, Duration t) {
  if (!sent_handshake_message_ || load_le32(message.subspan(cookie_reply::kReceiver)) != last_sent_index_) {
    return rejected();
  }
  auto cookie = read_cookie_reply(message.first<cookie_reply::kSize>(), keys_.cookie_key_peer, last_sent_mac1_);
  if (!cookie) return rejected();
  // The next retry (not an immediate resend) carries mac2 from this cookie.
  cookie_ = *cookie;
  cookie_received_ = t;
  return idle();
}

}  // namespace velkar::wg
