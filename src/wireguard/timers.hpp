#pragma once
// The protocol's timer rules as deadlines on the engine's clock. Events move the
// deadlines; the engine's timer update acts on the ones that have passed.
#include <optional>

#include "wireguard/messages.hpp"

namespace velkar::wg {

struct Timers {
  std::optional<Duration> retransmit_handshake;
  std::optional<Duration> attempts_started;  // first initiation of the current attempt series
  std::optional<Duration> last_initiation_sent;
  std::optional<Duration> send_keepalive;
  bool keepalive_again = false;
  std::optional<Duration> new_handshake;
  std::optional<Duration> zero_keys;
  std::optional<Duration> persistent_keepalive;

  static bool due(const std::optional<Duration>& deadline, Duration now) { return deadline && now >= *deadline; }

  // The earliest armed deadline (attempts_started and last_initiation_sent are
  // records, not deadlines).
  std::optional<Duration> earliest() const {
    std::optional<Duration> first;
    for (const auto* deadline : {&retransmit_handshake, &send_keepalive, &new_handshake, &zero_keys,
                                 &persistent_keepalive}) {
      if (*deadline && (!first || **deadline < *first)) first = *deadline;
    }
    return first;
  }

  // A data packet (not a keepalive) was sent: expect an answer within 15 s.
  void data_sent(Duration now, Duration jitter) {
    if (!new_handshake) new_handshake = now + kKeepaliveTimeout + kRekeyTimeout + jitter;
  }
  // A data packet was received: answer within 10 s, with a keepalive if need be.
  void data_received(Duration now) {
    if (!send_keepalive) {
      send_keepalive = now + kKeepaliveTimeout;
    } else {
      keepalive_again = true;
    }
  }
  void authenticated_sent() { send_keepalive.reset(); }
  void authenticated_received() { new_handshake.reset(); }
  // Any authenticated packet either way postpones the persistent keepalive.
  void traversal(Duration now, Duration interval) {
    if (interval.count() > 0) persistent_keepalive = now + interval;
  }
  void handshake_initiated(Duration now, Duration jitter, bool new_series) {
    if (new_series || !attempts_started) attempts_started = now;
    last_initiation_sent = now;
    send_keepalive.reset();
    retransmit_handshake = now + kRekeyTimeout + jitter;
  }
  void handshake_complete() {
    retransmit_handshake.reset();
    attempts_started.reset();
  }
  void session_derived(Duration now) { zero_keys = now + 3 * kRejectAfterTime; }
  bool attempts_exhausted(Duration now) const { return attempts_started && now - *attempts_started >= kRekeyAttemptTime; }
  void give_up_handshake(Duration now) {
    retransmit_handshake.reset();
    attempts_started.reset();
    if (!zero_keys) zero_keys = now + 3 * kRejectAfterTime;
  }
};

}  // namespace velkar::wg
