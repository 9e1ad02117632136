#pragma once
// The engine for one peer: handshake state, the three transport session slots (current,
// previous, next), the queue of packets waiting for a session, and the timers.
#include <array>
#include <optional>

#include "wireguard/cookie.hpp"
#include "wireguard/engine.hpp"
#include "wireguard/transport_session.hpp"
#include "wireguard/noise.hpp"
#include "wireguard/packet_queue.hpp"
#include "wireguard/timers.hpp"

namespace velkar::wg {

class PeerEngine final : public Engine {
 public:
  PeerEngine(StaticKeys keys, const EngineConfig& config, EngineEnvironment environment);

  Result handshake_initiation(std::span<std::uint8_t> out, bool force) override;
  Result encapsulate(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out) override;
  Result decapsulate(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out) override;
  Result update_timers(std::span<std::uint8_t> out) override;
  std::optional<Duration> next_timer() const override;

 private:
  // Handshake messages (peer_engine_handshake.cpp).
  Result send_initiation(std::span<std::uint8_t> out, Duration now, bool bypass_rate_limit);
  Result on_initiation(std::span<const std::uint8_t> message, std::span<std::uint8_t> out, Duration now);
  Result on_response(std::span<const std::uint8_t> message, std::span<std::uint8_t> out, Duration now);
  Result on_cookie_reply(std::span<const std::uint8_t> message, Duration now);
  std::optional<Cookie> fresh_cookie(Duration now) const;
  Timestamp next_timestamp();

  // Transport (peer_engine.cpp).
  Result on_transport(std::span<const std::uint8_t> message, std::span<std::uint8_t> out, Duration now);
  Result deliver(std::span<std::uint8_t> plain);
  Result seal_packet(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out, Duration now);
  Result send_keepalive(std::span<std::uint8_t> out, Duration now);
  Result flush_next(std::span<std::uint8_t> out, Duration now);
  TransportSession* sending_session(Duration now);
  std::optional<TransportSession>* session_slot(std::uint32_t local_index);
  void keep_key_fresh_sending(Duration now);
  void zero_key_material();

  Duration now() const { return clock_(); }
  Duration jitter();
  bool random_key(Bytes32& key);
  std::uint32_t allocate_index() { return next_index_++; }
  Duration keepalive_interval() const { return std::chrono::seconds(persistent_keepalive_); }

  StaticKeys keys_;
  std::uint16_t persistent_keepalive_;
  std::uint32_t next_index_;
  Clock clock_;
  WallClock wall_clock_;
  RandomSource random_;
  std::array<std::uint8_t, 64> jitter_reserve_{};
  std::size_t jitter_taken_ = jitter_reserve_.size();  // empty: the first draw fills it

  std::optional<HandshakeState> pending_;  // our initiation, awaiting the response
  std::uint32_t last_sent_index_ = 0;      // sender index of our last handshake message
  Bytes16 last_sent_mac1_{};               // what a cookie reply to it is bound to
  bool sent_handshake_message_ = false;
  std::optional<Cookie> cookie_;
  Duration cookie_received_{};
  Timestamp last_timestamp_sent_{};
  Timestamp last_timestamp_received_{};
  std::optional<Duration> last_initiation_received_;
  bool handshake_wanted_ = false;        // a rekey to send with the next output
  bool sent_last_minute_handshake_ = false;

  std::optional<TransportSession> current_;
  std::optional<TransportSession> previous_;
  std::optional<TransportSession> next_;
  PacketQueue queue_;
  Timers timers_;
};

}  // namespace velkar::wg
