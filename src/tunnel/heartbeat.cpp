#include "tunnel/heartbeat.hpp"

#include <thread>

namespace velkar {

void run_heartbeat(const HeartbeatJob& job) {
  // The top of a detached thread: letting an exception out would end the
  // process with the tunnel's routes still in place. A heartbeat that throws
  // is one that failed, and failed heartbeats are ignored.
  try {
    const auto reply = job.api->heartbeat(job.session_id, job.tx_bytes, job.rx_bytes);
    if (reply) {
      {
        std::lock_guard lock(job.status->mutex);
        job.status->balance_secs = reply->balance_secs;
      }
      if (!reply->continue_session) {
        job.credit_exhausted->store(true);
        if (job.wake) job.wake->signal();
      }
    }
  } catch (...) {
  }
  job.heartbeat_in_flight->store(false);
}

void start_heartbeat(HeartbeatJob job) {
  std::thread([job = std::move(job)] { run_heartbeat(job); }).detach();
}

}  // namespace velkar
