/*
 * Runs a tunnel in a separate helper process while the caller holds an ordinary TunnelHandle. The
 * handle's thread sends the request, then copies the status lines into request.status until the
 * finished line or the end of the stream. The caller's stop arrives through stop_flag and wake,
 * both shared with that thread. Whether the run succeeds or one of its steps reports a failure, it
 * ends by setting finished_flag and then calling on_finished.
 */
#include "tunnel/helper_tunnel.hpp"

#include <fmt/format.h>

#include "config/keys.hpp"
#include "platform/os.hpp"
#include "platform/tunnel_waiter.hpp"
#include "tunnel/helper_protocol.hpp"

namespace velkar {
namespace {

void set_failback(TunnelStatus& status, std::string message) {
  std::lock_guard lock(status.mutex);
  status.state = ConnectionState::Failback;
  status.message = std::move(message);
  status.route_count = 0;
}

// Until the helper has finished or gone. A stop is passed on once; then the
// wait goes on for the helper's clean-up.
bool follow_helper(os::HelperChannel& channel, const TunnelStartRequest& request, const TunnelControl& control) {
  const WakeSignal* wake = control.wake.get();
  std::string line;
  for (;;) {
    if (control.stop_flag->load() && wake) {
      channel.send_line(kHelperStopLine);
      // With wake still set, each later pass would send the stop again; null also makes the reads
      // below wait for the helper's lines alone.
      wake = nullptr;
    }
    switch (channel.read_line(line, wake, kHelperLineLimit)) {
      case os::HelperChannel::Read::Woken:
        continue;
      case os::HelperChannel::Read::Closed:
        return false;
      case os::HelperChannel::Read::Line:
        if (apply_helper_line(line, *request.status) == HelperLine::Finished) return true;
        break;
    }
  }
}

void run_through_helper(const TunnelStartRequest& request, const HelperStarter& start, const TunnelControl& control) {
  {
    std::lock_guard lock(request.status->mutex);
    request.status->state = ConnectionState::Connecting;
    request.status->message = std::string(kMessageConnecting);
    if (request.session) request.status->node_label = request.session->node_label;
  }
  auto text = format_helper_request(request);
  if (!text) {
    set_failback(*request.status, fmt::format("tunnel helper: {}", text.error()));
  } else if (!control.wake) {
    // Without a wake a stop could not interrupt the blocking read in follow_helper, so the helper
    // is not started at all.
    set_failback(*request.status, fmt::format("tunnel helper: {}", control.wake_error));
  } else if (auto channel = start(); !channel) {
    set_failback(*request.status, fmt::format("tunnel helper: {}", channel.error()));
  } else {
    const bool finished = (*channel)->send_line(*text) && follow_helper(**channel, request, control);
    (*channel)->close_sending();
    // The wait comes after the sending side is closed: the helper takes the end of the stream as a
    // stop, so one still running its tunnel begins to end it.
    const int exit_status = (*channel)->wait_for_exit();
    if (!finished) {
      set_failback(*request.status, fmt::format("tunnel helper ended without finishing (status {})", exit_status));
    }
  }
  // The text held the private key.
  if (text) wipe_secret(std::span(reinterpret_cast<std::uint8_t*>(text->data()), text->size()));
  // Set once the status is final, and before on_finished, so the callback finds the flag up.
  control.finished_flag->store(true);
  if (request.on_finished) request.on_finished();
}

}  // namespace

TunnelHandle start_tunnel_through_helper(TunnelStartRequest request, HelperStarter start) {
  TunnelControl control;
  if (auto wake = os::create_wake_signal()) {
    control.wake = std::move(*wake);
  } else {
    control.wake_error = wake.error();
  }
  TunnelHandle handle{control.stop_flag, control.finished_flag, control.wake, {}};
  handle.thread = std::thread([request = std::move(request), start = std::move(start), control] {
    os::set_current_thread_name("velkar-helper");
    run_through_helper(request, start, control);
  });
  return handle;
}

bool can_run_tunnel() { return os::is_elevated() || os::find_tunnel_helper().has_value(); }

TunnelHandle start_tunnel_for_this_process(TunnelStartRequest request) {
  if (!os::is_elevated()) {
    if (auto helper = os::find_tunnel_helper()) {
      // The path is captured by value because the starter runs later, on the new thread.
      return start_tunnel_through_helper(std::move(request), [program = *helper] {
        return os::start_tunnel_helper(program);
      });
    }
  }
  return start_tunnel(std::move(request));
}

}  // namespace velkar
