/*
 * Serves one tunnel to the process at the other end of a channel. One request line is read, parsed
 * and turned into a tunnel start; the main loop then sends a status line whenever its text differs
 * from the last one sent. A second thread keeps reading the channel for a stop, and shares with
 * the loop an atomic flag and the wake call that cuts its wait short. At the end the tunnel is
 * stopped first, then the last status and the finished line go out.
 */
#include "tunnel/helper_server.hpp"

#include <fmt/format.h>

#include <thread>

#include "api_client/api_client.hpp"
#include "config/keys.hpp"
#include "platform/console_stop.hpp"
#include "platform/tunnel_waiter.hpp"
#include "tunnel/confined_route_table.hpp"
#include "tunnel/helper_protocol.hpp"

namespace velkar {
namespace {

// The loop looks four times a second (1000 / 250) when nothing wakes it, which keeps to the
// protocol's limit on status lines.
constexpr auto kStatusCheck = std::chrono::milliseconds(250);

// The finished line after the failback status makes the parent's follow_helper return true, so the
// parent keeps this reason instead of writing its own message about a helper that ended early.
void refuse(os::HelperChannel& parent, std::string_view reason) {
  TunnelStatusView failed;
  failed.state = ConnectionState::Failback;
  failed.message = fmt::format("tunnel helper refused the request: {}", reason);
  parent.send_line(format_helper_status(failed));
  parent.send_line(kHelperFinishedLine);
}

TunnelStartRequest start_request(HelperRequest&& asked, std::shared_ptr<TunnelStatus> status,
                                 std::function<void()> on_finished) {
  std::optional<BackendSession> session;
  if (asked.session) {
    const ApiClient api(asked.session->api_base_url, asked.session->auth_token);
    session = BackendSession{make_api_billing(api), asked.session->session_id, asked.session->node_label};
  }
  return TunnelStartRequest{{},
                            std::move(asked.wg),
                            std::move(asked.profile),
                            std::move(asked.region),
                            std::move(session),
                            asked.enforce_l4_filter,
                            std::move(status),
                            std::move(on_finished)};
}

// Reads what the parent sends after the request: a stop, or the end of the
// stream (the parent gone); either ends the tunnel.
class ParentWatch {
 public:
  ParentWatch(os::HelperChannel& parent, std::function<void()> wake) {
    auto made = os::create_wake_signal();
    if (made) done_ = std::move(*made);
    // The thread starts last because it reads done_ without a lock.
    thread_ = std::thread([this, &parent, wake = std::move(wake)] {
      std::string line;
      for (;;) {
        const auto read = parent.read_line(line, done_.get(), kHelperLineLimit);
        if (read == os::HelperChannel::Read::Woken) return;
        if (read == os::HelperChannel::Read::Closed || line == kHelperStopLine) break;
      }
      // The flag is set before the wake: a loop woken first could find no stop and sleep another
      // 250 ms.
      stop_.store(true);
      wake();
    });
  }
  ~ParentWatch() {
    // Without a wake of its own the thread waits for the parent's end of the
    // stream, which comes with the parent's exit.
    if (done_) {
      done_->signal();
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  bool stop_asked() const { return stop_.load(); }

 private:
  std::shared_ptr<WakeSignal> done_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

HelperServerDeps system_helper_server_deps() {
  return HelperServerDeps{
      .start_tunnel = [](TunnelStartRequest request, TunnelDeps deps) {
        return start_tunnel(std::move(request), std::move(deps));
      },
      .tunnel_deps = system_tunnel_deps,
      .wait = os::wait_for_console_stop,
      .wake = os::wake_console_wait,
  };
}

int serve_tunnel_request(os::HelperChannel& parent, const std::atomic<bool>& stop_signal,
                         const HelperServerDeps& deps) {
  std::string line;
  if (parent.read_line(line, nullptr, kHelperLineLimit) != os::HelperChannel::Read::Line) return 1;
  auto asked = parse_helper_request(line);
  wipe_secret(std::span(reinterpret_cast<std::uint8_t*>(line.data()), line.size()));
  if (!asked) {
    refuse(parent, asked.error());
    return 1;
  }
  // Copied out first, since start_request moves wg away and the two arguments below may be
  // evaluated in either order.
  const std::uint32_t relay = asked->wg.endpoint.address;
  auto status = std::make_shared<TunnelStatus>();
  TunnelHandle handle = deps.start_tunnel(start_request(std::move(*asked), status, deps.wake),
                                          confine_to_own_tunnel(deps.tunnel_deps(), relay));
  {
    ParentWatch watch(parent, deps.wake);
    std::string last_sent;
    while (!handle.finished_flag->load()) {
      if (stop_signal.load() || watch.stop_asked()) break;
      std::string now = format_helper_status(snapshot(*status));
      // A parent that stopped reading is a parent gone; the tunnel ends.
      if (now != last_sent && !parent.send_line(now)) break;
      last_sent = std::move(now);
      deps.wait(kStatusCheck);
    }
    stop_tunnel(handle);
  }
  // Sent without comparing, because stop_tunnel may have changed the status after the loop's last
  // look.
  parent.send_line(format_helper_status(snapshot(*status)));
  parent.send_line(kHelperFinishedLine);
  return 0;
}

}  // namespace velkar
