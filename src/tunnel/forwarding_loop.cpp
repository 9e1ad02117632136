#include "tunnel/forwarding_loop.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

namespace velkar {
namespace {

using std::chrono::nanoseconds;

// Whole seconds: 10.0 s meets a 10-second limit, 9.99 s does not.
bool at_least(nanoseconds elapsed, std::chrono::seconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= limit;
}

class ForwardingLoop {
 public:
  explicit ForwardingLoop(const LoopContext& context) : c_(context) {
    const nanoseconds now = c_.deps.now();
    loop_start_ = last_tick_ = last_publish_ = last_heartbeat_ = now;
  }

  std::optional<std::string> run() {
    const std::function<void()> on_peer_heard = [this] { peer_heard(); };
    if (stopping()) return std::nullopt;
    for (;;) {
      if (credit_exhausted_->load()) return std::string(kMessageCreditUsedUp);
      if (c_.learner_failed.load()) return std::string(kMessageLearnerFailed);
      const bool adapter_work = pump_adapter(c_.link);
      const bool network_work = pump_network(c_.link, on_peer_heard);
      nanoseconds now = c_.deps.now();
      if (now - last_tick_ >= kTimerTick) {
        last_tick_ = now;
        tick_timers(c_.link);
        if (auto failback = apply_rules(now)) return failback;
      }
      if (now - last_publish_ >= kStatusPublish) {
        last_publish_ = now;
        publish(now);
      }
      if (!adapter_work && !network_work) idle_wait();
      if (stopping()) return std::nullopt;
    }
  }

 private:
  bool stopping() const { return c_.control.stop_flag->load(); }

  // Sleeps until the adapter or the relay has something, a stop or a used-up
  // credit wakes it, or the next timer tick is due.
  void idle_wait() {
    const nanoseconds remaining = last_tick_ + kTimerTick - c_.deps.now();
    c_.waiter.wait(std::max(remaining, nanoseconds::zero()));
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

  void publish(nanoseconds now) {
    const std::uint64_t connected_secs =
        connected_at_ ? std::chrono::duration_cast<std::chrono::seconds>(now - *connected_at_).count() : 0;
    std::lock_guard lock(c_.request.status->mutex);
    c_.request.status->tx_bytes = c_.link.tx_bytes;
    c_.request.status->rx_bytes = c_.link.rx_bytes;
    c_.request.status->connected_secs = connected_secs;
  }

  const LoopContext& c_;
  nanoseconds loop_start_{}, last_tick_{}, last_publish_{}, last_heartbeat_{};
  std::optional<nanoseconds> last_heard_, connected_at_, probe_sent_at_;
  std::shared_ptr<std::atomic<bool>> credit_exhausted_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> heartbeat_in_flight_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::optional<std::string> run_forwarding_loop(const LoopContext& context) { return ForwardingLoop(context).run(); }

}  // namespace velkar
