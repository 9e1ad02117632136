/*
 * Sends the stops on detached threads that take sessions by index from one shared queue, while the
 * caller waits for the answers, the deadline or a stop request. The queue's mutex guards the
 * counters and flags, and is not held during the network call. Shared ownership keeps the queue
 * alive for a thread that is still in a call after the caller has returned.
 */
#include "tunnel/leftover_stops.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace velkar {
namespace {

// Setting the stop flag does not notify the condition variable, so the wait is cut into slices
// this long to look at the flag.
constexpr auto kStopCheck = std::chrono::milliseconds(20);

// Shared with the worker threads, which may outlive the wait.
struct StopQueue {
  std::shared_ptr<const SessionBilling> billing;
  std::vector<std::string> sessions;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> answered;
  std::size_t next = 0;
  std::size_t answers = 0;
  bool abandoned = false;  // the wait is over: take no more sessions

  void work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        if (abandoned || next == sessions.size()) return;
        index = next++;
      }
      // The answer does not matter: a refused stop will not succeed later either.
      try {
        (void)billing->stop_session(sessions[index], kReasonFailbackOrError, 0, 0);
      } catch (...) {
      }
      // A call that threw is counted as answered too.
      std::lock_guard lock(mutex);
      answered[index] = true;
      ++answers;
      changed.notify_all();
    }
  }
};

}  // namespace

std::vector<std::string> stop_leftover_sessions(std::shared_ptr<const SessionBilling> billing,
                                                std::vector<std::string> sessions, std::chrono::milliseconds deadline,
                                                const std::atomic<bool>* stop) {
  if (sessions.empty() || !billing) return sessions;
  auto queue = std::make_shared<StopQueue>();
  queue->billing = std::move(billing);
  queue->sessions = std::move(sessions);
  queue->answered.assign(queue->sessions.size(), false);
  const std::size_t workers = std::min(queue->sessions.size(), kLeftoverStopWorkers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      std::thread([queue] { queue->work(); }).detach();
    } catch (const std::system_error&) {
      break;  // fewer workers, or none: what gets no answer stays recorded
    }
  }
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::unique_lock lock(queue->mutex);
  while (queue->answers < queue->sessions.size() && !(stop && stop->load())) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    queue->changed.wait_until(lock, std::min(until, now + kStopCheck));
  }
  // Set with the lock still held, so no worker can take a session between this and the list of
  // unanswered ones.
  queue->abandoned = true;
  std::vector<std::string> unanswered;
  for (std::size_t i = 0; i < queue->sessions.size(); ++i) {
    if (!queue->answered[i]) unanswered.push_back(queue->sessions[i]);
  }
  return unanswered;
}

}  // namespace velkar
