#include "tunnel/forwarding_loop.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "tunnel/arrival_forecast.hpp"
#include "tunnel/realtime_rule.hpp"
#include "wireguard/cipher_rehearsal.hpp"

namespace velkar {
namespace {

using std::chrono::nanoseconds;

// A bound on one idle wait, so that a clock step or a missed wake-up costs at
// most this much.
constexpr nanoseconds kLongestSleep = std::chrono::seconds(30);
// How soon a publication the status lock turned away is tried again.
constexpr nanoseconds kPublishRetry = std::chrono::milliseconds(10);
// A window re-entered after a packet of the other direction finds the cipher
// still warm from its start.
constexpr nanoseconds kRehearsalLasts = std::chrono::milliseconds(1);

// Whole seconds: 10.0 s meets a 10-second limit, 9.99 s does not.
bool at_least(nanoseconds elapsed, std::chrono::seconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= limit;
}

class ForwardingLoop {
 public:
  explicit ForwardingLoop(const LoopContext& context)
      : c_(context), realtime_(c_.deps.open_scheduling ? c_.deps.open_scheduling() : nullptr, c_.deps.now()) {
    const nanoseconds now = c_.deps.now();
    loop_start_ = last_tick_ = last_publish_ = last_heartbeat_ = woke_at_ = now;
  }

  std::optional<std::string> run() {
    const std::function<void()> on_peer_heard = [this] { peer_heard(); };
    if (stopping()) return std::nullopt;
    Readiness ready;  // both sides, until a wait says otherwise
    for (;;) {
      if (credit_exhausted_->load()) return std::string(kMessageCreditUsedUp);
      if (c_.learner_failed.load()) return std::string(kMessageLearnerFailed);
      const bool adapter_work = ready.adapter && pump_adapter(c_.link);
      const bool network_work = ready.relay && pump_network(c_.link, on_peer_heard);
      // A halted adapter never reads or writes again: carrying on would keep
      // billing a connection that moves nothing.
      if (c_.link.session.halted()) return std::string(kMessageAdapterHalted);
      note_arrivals();
      nanoseconds now = c_.deps.now();
      if (now - last_tick_ >= kTimerTick) {
        last_tick_ = now;
        tick_timers(c_.link);
        realtime_.tick(now, c_.link.tx_bytes + c_.link.rx_bytes);
        if (auto failback = apply_rules(now)) return failback;
      }
      if (publish_due(now)) publish(now);
      if (adapter_work || network_work) {
        ready = Readiness{};
      } else {
        idle_wait();
        ready = c_.waiter.ready();
        woke_at_ = c_.deps.now();
      }
      if (stopping()) return std::nullopt;
    }
  }

 private:
  bool stopping() const { return c_.control.stop_flag->load(); }

  // Sleeps until the adapter or the relay has something, a stop or a used-up
  // credit wakes it, or the next deadline: the engine's timers, the failback
  // rules, the heartbeat and the status. Ticks stay at least kTimerTick apart,
  // so a busy link ticks on that period and an idle one only when a timer is due.
  void idle_wait() {
    const nanoseconds now = c_.deps.now();
    const nanoseconds due = std::min(std::max(next_tick_deadline(now), last_tick_ + kTimerTick), next_publish_deadline());
    if (const auto window = next_window(); window && window->open < due) return wait_through(*window, due);
    c_.waiter.wait(std::clamp(due - now, nanoseconds::zero(), kLongestSleep));
  }

  // Packets found by a pass count as arriving when its wait ended.
  void note_arrivals() {
    if (c_.link.tx_bytes != seen_tx_) from_game_.arrived(woke_at_);
    if (c_.link.rx_bytes != seen_rx_) from_relay_.arrived(woke_at_);
    seen_tx_ = c_.link.tx_bytes;
    seen_rx_ = c_.link.rx_bytes;
  }

  // The earlier of the two directions' windows. None while the CPUs are
  // contended: a thread kept awake there would take its time from the game.
  std::optional<ArrivalWindow> next_window() const {
    if (realtime_.cpus_contended()) return std::nullopt;
    const auto game = from_game_.window();
    const auto relay = from_relay_.window();
    if (!game || !relay) return game ? game : relay;
    return game->open <= relay->open ? game : relay;
  }

  // Sleeps until the window opens, warms the cipher, then waits awake until a
  // packet, the window's end or the next deadline.
  void wait_through(const ArrivalWindow& window, nanoseconds due) {
    nanoseconds now = c_.deps.now();
    if (window.open > now) {
      c_.waiter.wait(window.open - now);
      now = c_.deps.now();
      if (now < window.open) return;  // a packet or a stop came first
    }
    if (rehearsal_ && (!rehearsed_at_ || now - *rehearsed_at_ > kRehearsalLasts)) {
      rehearsal_->run();
      rehearsed_at_ = now;
    }
    c_.waiter.wait_awake(std::max(std::min(window.close, due) - c_.deps.now(), nanoseconds::zero()));
    now = c_.deps.now();
    for (ArrivalForecast* forecast : {&from_game_, &from_relay_}) {
      if (const auto w = forecast->window(); w && w->close <= now) forecast->window_passed();
    }
  }

  nanoseconds next_tick_deadline(nanoseconds now) const {
    nanoseconds first = now + kLongestSleep;
    const auto consider = [&first](nanoseconds at) { first = std::min(first, at); };
    if (const auto engine_due = c_.link.engine.next_timer()) consider(*engine_due);
    if (!connected_at_) consider(loop_start_ + kNoAnswerLimit);
    if (last_heard_) consider(probe_sent_at_ ? *probe_sent_at_ + kProbeAnswerLimit : *last_heard_ + kSilenceBeforeProbe);
    // Past due while the previous heartbeat still runs: looked at again each tick.
    if (connected_at_ && c_.request.session) consider(last_heartbeat_ + kHeartbeatPeriod);
    return first;
  }

  void peer_heard() {
    const nanoseconds now = c_.deps.now();
    last_heard_ = now;
    probe_sent_at_.reset();
    if (connected_at_) return;
    connected_at_ = now;
    std::lock_guard lock(c_.request.status->mutex);
    c_.request.status->state = ConnectionState::Connected;
    c_.request.status->message = fmt::format(fmt::runtime(kMessageConnectedTemplate), c_.request.wg.endpoint_text);
  }

  std::optional<std::string> apply_rules(nanoseconds now) {
    if (!connected_at_ && at_least(now - loop_start_, kNoAnswerLimit)) return std::string(kMessageNoAnswer);
    if (last_heard_ && at_least(now - *last_heard_, kSilenceBeforeProbe)) {
      if (!probe_sent_at_) {
        send_handshake(c_.link, true);
        probe_sent_at_ = now;
      } else if (at_least(now - *probe_sent_at_, kProbeAnswerLimit)) {
        return std::string(kMessageRelayLost);
      }
    }
    if (connected_at_ && at_least(now - last_heartbeat_, kHeartbeatPeriod) && !heartbeat_in_flight_->load() &&
        c_.request.session) {
      last_heartbeat_ = now;
      heartbeat_in_flight_->store(true);
      c_.deps.start_heartbeat(HeartbeatJob{c_.request.session->api, c_.request.session->session_id,
                                           c_.link.tx_bytes, c_.link.rx_bytes, c_.request.status, credit_exhausted_,
                                           heartbeat_in_flight_, c_.control.wake});
    }
    return std::nullopt;
  }

  std::uint64_t connected_secs_at(nanoseconds now) const {
    return connected_at_ ? std::chrono::duration_cast<std::chrono::seconds>(now - *connected_at_).count() : 0;
  }

  // The status changes only when the counters moved or the connected time
  // reached a new whole second; publications stay kStatusPublish apart.
  bool publish_due(nanoseconds now) const {
    if (now - last_publish_ < kStatusPublish) return false;
    return c_.link.tx_bytes != published_tx_ || c_.link.rx_bytes != published_rx_ ||
           connected_secs_at(now) != published_secs_;
  }

  nanoseconds next_publish_deadline() const {
    const nanoseconds earliest = last_publish_ + kStatusPublish;
    if (c_.link.tx_bytes != published_tx_ || c_.link.rx_bytes != published_rx_) return earliest;
    if (!connected_at_) return nanoseconds::max();
    const auto next_second = *connected_at_ + std::chrono::seconds(published_secs_ + 1);
    return std::max(earliest, next_second);
  }

  // Never waits for the lock: a reader that holds it while the system runs
  // something else would hold up every packet behind this one. The figures go
  // out a little later instead.
  void publish(nanoseconds now) {
    std::unique_lock lock(c_.request.status->mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
      last_publish_ = now - kStatusPublish + kPublishRetry;
      return;
    }
    last_publish_ = now;
    published_tx_ = c_.link.tx_bytes;
    published_rx_ = c_.link.rx_bytes;
    published_secs_ = connected_secs_at(now);
    c_.request.status->tx_bytes = published_tx_;
    c_.request.status->rx_bytes = published_rx_;
    c_.request.status->connected_secs = published_secs_;
  }

  const LoopContext& c_;
  nanoseconds loop_start_{}, last_tick_{}, last_publish_{}, last_heartbeat_{}, woke_at_{};
  std::optional<nanoseconds> last_heard_, connected_at_, probe_sent_at_;
  std::uint64_t published_tx_ = 0, published_rx_ = 0, published_secs_ = 0;
  std::shared_ptr<std::atomic<bool>> credit_exhausted_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> heartbeat_in_flight_ = std::make_shared<std::atomic<bool>>(false);
  // Ordinary again before the tear-down: routes and the backend call need no haste.
  RealtimeGovernor realtime_;
  ArrivalForecast from_game_, from_relay_;
  std::uint64_t seen_tx_ = 0, seen_rx_ = 0;
  std::optional<wg::CipherRehearsal> rehearsal_ = wg::CipherRehearsal::create();
  std::optional<nanoseconds> rehearsed_at_;
};

}  // namespace

std::optional<std::string> run_forwarding_loop(const LoopContext& context) { return ForwardingLoop(context).run(); }

}  // namespace velkar
