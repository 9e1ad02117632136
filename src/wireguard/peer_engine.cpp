#include "wireguard/peer_engine.hpp"

#include <algorithm>

namespace velkar::wg {
namespace {

constexpr std::size_t kMaxPacketSize = 65535;
// When the initiator's session is this old on receipt, it starts the rekey itself
// so that a new session exists before the old one is rejected.
constexpr Duration kRekeyOnReceiveAge = kRejectAfterTime - kKeepaliveTimeout - kRekeyTimeout;

Result send(std::span<std::uint8_t> out, std::size_t size) { return {ResultKind::SendToRelay, out.first(size)}; }
Result rejected() { return {ResultKind::Rejected, {}}; }
Result idle() { return {ResultKind::Idle, {}}; }

std::uint16_t load_be16(std::span<const std::uint8_t> p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

std::expected<std::unique_ptr<Engine>, std::string> create_engine(const EngineConfig& config,
                                                                   EngineEnvironment environment) {
  if (!environment.clock || !environment.wall_clock || !environment.random) {
    return std::unexpected(std::string("the engine needs a clock, a wall clock and a random source"));
  }
  if (!crypto_ready()) return std::unexpected(std::string("the crypto library could not be initialised"));
  auto keys = StaticKeys::create(config.private_key, config.peer_public_key, config.preshared_key);
  if (!keys) return std::unexpected(std::string("the peer public key is not usable (low-order point)"));
  return std::make_unique<PeerEngine>(std::move(*keys), config, std::move(environment));
}

PeerEngine::PeerEngine(StaticKeys keys, const EngineConfig& config, EngineEnvironment environment)
    : keys_(std::move(keys)),
      persistent_keepalive_(config.persistent_keepalive),
      next_index_(config.local_index),
      clock_(std::move(environment.clock)),
      wall_clock_(std::move(environment.wall_clock)),
      random_(std::move(environment.random)) {}

Result PeerEngine::handshake_initiation(std::span<std::uint8_t> out, bool force) {
  const Duration t = now();
  if (force) timers_.attempts_started.reset();  // a forced handshake starts a new series of attempts
  return send_initiation(out, t, force);
}

Result PeerEngine::encapsulate(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out) {
  const Duration t = now();
  if (packet.size() > kMaxPacketSize) return rejected();
  if (sending_session(t) == nullptr) {
    queue_.push(packet);
    return send_initiation(out, t, false);
  }
  if (!queue_.empty()) {
    // Keep the order: older packets leave first.
    queue_.push(packet);
    return flush_next(out, t);
  }
  return seal_packet(packet, out, t);
}

Result PeerEngine::decapsulate(std::span<const std::uint8_t> datagram, std::span<std::uint8_t> out) {
  const Duration t = now();
  if (datagram.empty()) return flush_next(out, t);
  if (datagram.size() < 4) return rejected();
  switch (static_cast<MessageType>(load_le32(datagram))) {
    case MessageType::Initiation:
      return datagram.size() == initiation::kSize ? on_initiation(datagram, out, t) : rejected();
    case MessageType::Response:
      return datagram.size() == response::kSize ? on_response(datagram, out, t) : rejected();
    case MessageType::CookieReply:
      return datagram.size() == cookie_reply::kSize ? on_cookie_reply(datagram, t) : rejected();
    case MessageType::Transport:
      return datagram.size() >= transport::kMinSize ? on_transport(datagram, out, t) : rejected();
  }
  return rejected();
}

Result PeerEngine::update_timers(std::span<std::uint8_t> out) {
  const Duration t = now();
  if (Timers::due(timers_.zero_keys, t)) zero_key_material();
  if (Timers::due(timers_.retransmit_handshake, t)) {
    if (timers_.attempts_exhausted(t)) {
      // The peer stayed silent for the whole attempt time: stop, and drop what waited.
      pending_.reset();
      queue_.clear();
      timers_.give_up_handshake(t);
    } else {
      return send_initiation(out, t, true);
    }
  }
  if (handshake_wanted_) {
    Result r = send_initiation(out, t, false);
    if (r.kind == ResultKind::SendToRelay) return r;
  }
  if (Timers::due(timers_.new_handshake, t)) {
    // Data went out and nothing came back: the session may be dead.
    timers_.new_handshake.reset();
    Result r = send_initiation(out, t, false);
    if (r.kind == ResultKind::SendToRelay) return r;
  }
  if (Timers::due(timers_.send_keepalive, t)) {
    timers_.send_keepalive.reset();
    Result r = send_keepalive(out, t);
    if (timers_.keepalive_again) {
      timers_.keepalive_again = false;
      timers_.send_keepalive = t + kKeepaliveTimeout;
    }
    if (r.kind == ResultKind::SendToRelay) return r;
  }
  if (Timers::due(timers_.persistent_keepalive, t)) {
    timers_.persistent_keepalive.reset();
    return send_keepalive(out, t);
  }
  return idle();
}

std::optional<Duration> PeerEngine::next_timer() const {
  std::optional<Duration> first = timers_.earliest();
  if (handshake_wanted_) {
    // A wanted rekey goes out at the first update the initiation rate limit allows.
    const Duration allowed =
        timers_.last_initiation_sent ? *timers_.last_initiation_sent + kRekeyTimeout : Duration::zero();
    if (!first || allowed < *first) first = allowed;
  }
  return first;
}

Result PeerEngine::on_transport(std::span<const std::uint8_t> message, std::span<std::uint8_t> out, Duration t) {
  std::optional<TransportSession>* slot = session_slot(load_le32(message.subspan(transport::kReceiver)));
  if (slot == nullptr) return rejected();
  TransportSession& transport = **slot;
  if (t - transport.created() >= kRejectAfterTime || !transport.counter_acceptable(message)) return rejected();
  auto size = transport.open(message, out);
  if (!size) return rejected();

  if (slot == &next_) {
    // The initiator's first message on the session we answered confirms it.
    previous_ = std::move(current_);
    current_ = std::move(next_);
    next_.reset();
    timers_.handshake_complete();
    sent_last_minute_handshake_ = false;
  }
  timers_.authenticated_received();
  timers_.traversal(t, keepalive_interval());
  if (current_ && current_->initiator() && t - current_->created() >= kRekeyOnReceiveAge &&
      !sent_last_minute_handshake_) {
    sent_last_minute_handshake_ = true;
    handshake_wanted_ = true;
  }
  if (*size == 0) return flush_next(out, t);  // a keepalive
  timers_.data_received(t);
  return deliver(out.first(*size));
}

// The plaintext carries padding: the IP header says how much is packet.
Result PeerEngine::deliver(std::span<std::uint8_t> plain) {
  const unsigned version = plain[0] >> 4;
  if (version == 4 && plain.size() >= 20) {
    const std::size_t total = load_be16(plain.subspan(2));
    if (total >= 20 && total <= plain.size()) return {ResultKind::DeliverIPv4, plain.first(total)};
  } else if (version == 6 && plain.size() >= 40) {
    const std::size_t total = 40 + std::size_t{load_be16(plain.subspan(4))};
    if (total <= plain.size()) return {ResultKind::DeliverIPv6, plain.first(total)};
  }
  return rejected();
}

Result PeerEngine::seal_packet(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out, Duration t) {
  TransportSession* transport = sending_session(t);
  if (transport == nullptr) return rejected();
  auto size = transport->seal(packet, out);
  if (!size) return rejected();
  // Jitter is drawn only when the timer is not armed yet.
  if (!packet.empty() && !timers_.new_handshake) timers_.data_sent(t, jitter());
  timers_.authenticated_sent();
  timers_.traversal(t, keepalive_interval());
  keep_key_fresh_sending(t);
  return send(out, *size);
}

Result PeerEngine::send_keepalive(std::span<std::uint8_t> out, Duration t) {
  if (sending_session(t) == nullptr) return send_initiation(out, t, false);
  if (!queue_.empty()) return flush_next(out, t);  // a waiting packet serves as well
  return seal_packet({}, out, t);
}

Result PeerEngine::flush_next(std::span<std::uint8_t> out, Duration t) {
  if (handshake_wanted_) {
    Result r = send_initiation(out, t, false);
    if (r.kind == ResultKind::SendToRelay) return r;
  }
  if (queue_.empty() || sending_session(t) == nullptr) return idle();
  Result r = seal_packet(queue_.front(), out, t);
  queue_.pop();
  return r;
}

TransportSession* PeerEngine::sending_session(Duration t) {
  if (!current_ || t - current_->created() >= kRejectAfterTime || current_->send_counter() >= kRejectAfterMessages) {
    return nullptr;
  }
  return &*current_;
}

std::optional<TransportSession>* PeerEngine::session_slot(std::uint32_t local_index) {
  for (std::optional<TransportSession>* slot : {&current_, &previous_, &next_}) {
    if (*slot && (*slot)->local_index() == local_index) return slot;
  }
  return nullptr;
}

void PeerEngine::keep_key_fresh_sending(Duration t) {
  if (current_ && current_->initiator() &&
      (t - current_->created() >= kRekeyAfterTime || current_->send_counter() >= kRekeyAfterMessages)) {
    handshake_wanted_ = true;
  }
}

void PeerEngine::zero_key_material() {
  current_.reset();
  previous_.reset();
  next_.reset();
  pending_.reset();
  queue_.clear();
  handshake_wanted_ = false;
  timers_.zero_keys.reset();
}

// A flow that gets answers re-arms the timer after every packet it sends, and a
// system call for two random bytes each time cost as much as the packet's own
// crypto: the bytes come from a small reserve, refilled when it runs out. They
// only spread rekey attempts in time; they guard nothing.
Duration PeerEngine::jitter() {
  if (jitter_taken_ + 2 > jitter_reserve_.size()) {
    if (!random_(jitter_reserve_)) return Duration::zero();
    jitter_taken_ = 0;
  }
  const int value = jitter_reserve_[jitter_taken_] << 8 | jitter_reserve_[jitter_taken_ + 1];
  jitter_taken_ += 2;
  return std::chrono::milliseconds(value % (kRekeyTimeoutJitterMax / std::chrono::milliseconds(1)));
}

bool PeerEngine::random_key(Bytes32& key) { return random_(key); }

}  // namespace velkar::wg
