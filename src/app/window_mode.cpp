#include "app/window_mode.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/console.hpp"
#include "app/console_close_watch.hpp"
#include "app/elevated_account.hpp"
#include "app/modes.hpp"
#include "app/self_check_report.hpp"
#include "game/game_ping_watch.hpp"
#include "game/log_follower.hpp"
#include "platform/console_stop.hpp"
#include "platform/os.hpp"
#include "platform/window_shell.hpp"
#include "tunnel/helper_tunnel.hpp"
#include "ui/window_session.hpp"
#include "ui/window_workers.hpp"

namespace velkar {
namespace {

using ui::WindowState;

WindowState initial_state(const LaunchContext& ctx, const WindowTestOptions& options, bool other_account) {
  WindowState state;
  state.profile = ctx.profile;
  state.config = ctx.settings;
  state.wintun_path = ctx.wintun_path;
  state.driver_path = os::is_windows() ? ctx.wintun_path : std::filesystem::path(kTunDevicePath);
  state.config_file = ctx.default_wg_config;
  state.test_options = options;
  state.selected_region = ctx.profile.regions.contains(ctx.settings.preferred_region) ? ctx.settings.preferred_region
                                                                                      : "eu";
  state.selected_node = ctx.settings.preferred_node;
  state.signed_in = !ctx.settings.auth_token.empty() && !options.start_signed_out;
  state.page = ui::page_for_test_hook(options.start_tab);
  // A tunnel helper to connect through counts: the window need not relaunch.
  state.elevated = can_run_tunnel();
  state.other_account = other_account;
  state.demo_account = ui::demo_account_from_environment();
  state.shared.tunnel_status->message = std::string(ui::kWelcomeMessage);
  state.shared.ping_target->address = ui::initial_ping_target(ctx.profile, ctx.settings);
  return state;
}

// Threads that run as long as the window and end on the shutdown flag; joined
// in reverse order of starting.
class WindowThreads {
 public:
  ~WindowThreads() {
    for (auto it = threads_.rbegin(); it != threads_.rend(); ++it) it->join();
  }
  template <typename F>
  void start(F&& body) {
    threads_.emplace_back(std::forward<F>(body));
  }

 private:
  std::vector<std::thread> threads_;
};

// The test option that closes the window after a while and reports the working set.
class AutoClose {
 public:
  void start(WindowThreads& threads, std::uint64_t after_ms, std::function<void()> close) {
    threads.start([this, after_ms, close = std::move(close)] {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, std::chrono::milliseconds(after_ms), [this] { return done_; })) return;
      print_line(fmt::format("GUI_VERIFIED_WORKING_SET_MB={:.2f}", os::working_set_mib()));
      close();
    });
  }
  // The window closed first: no report, no post.
  void cancel() {
    std::lock_guard lock(mutex_);
    done_ = true;
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};

// The tunnel a click starts tells the game's pings which servers it carries.
ui::WindowWorkers workers_telling_pings(ui::WindowWorkers workers, std::shared_ptr<SharedGamePings> pings) {
  workers.start_tunnel = [start = std::move(workers.start_tunnel), pings = std::move(pings)](TunnelStartRequest request) {
    pings->set_tunnel_subnets(region_subnets(request.profile, request.region).value_or(std::vector<Cidr>{}));
    return start(std::move(request));
  };
  return workers;
}

}  // namespace

int run_window(const LaunchContext& ctx, const WindowTestOptions& options, bool other_account) {
  WindowState state = initial_state(ctx, options, other_account);
  auto poster = std::make_shared<ui::RefreshPoster>();
  ui::WindowSession session(state, workers_telling_pings(ui::system_window_workers(poster), state.shared.game_pings),
                            poster);
  AutoClose auto_close;
  std::expected<void, std::string> ran;
  // A closed console, Ctrl+C, a sign-out or shutdown close the window, whose
  // teardown stops the tunnel; the handler holds the process for that.
  const std::atomic<bool>& console_stop = os::install_console_stop_handler();
  {
    WindowThreads threads;
    const auto shutdown = state.shared.shutdown;
    threads.start([monitor = PingMonitor{shutdown, state.shared.ping_target, ui::kFallbackPingTarget,
                                         state.shared.ping_stats}] { run_ping_monitor(monitor); });
    std::optional<GamePingWatch> log_watch;
    if (auto log = player_log_path(ctx.profile)) {
      log_watch.emplace(*log, state.shared.game_pings, state.shared.tunnel_status,
                        [status = state.shared.tunnel_status](const LogEvent& e) { apply_to_status(e, *status); });
    }
    ran = os::run_window_shell({"Velkar — Torvanet", ui::kLogicalWidth, ui::kLogicalHeight}, session,
                               [&](os::WindowPosts posts) {
                                 poster->attach(posts.refresh);
                                 threads.start([&console_stop, shutdown, close = posts.close] {
                                   watch_console_close({console_stop, *shutdown, os::wait_for_console_stop, close});
                                 });
                                 if (options.timed_close) auto_close.start(threads, options.run_time_ms, posts.close);
                               });
    auto_close.cancel();
    // The shell ends with closing(); a window that never opened still stops
    // what started for it.
    state.shared.shutdown->store(true);
    os::wake_console_wait();
  }
  os::console_stop_finished();
  if (!ran) return fail_with(fmt::format("GUI error: {}", ran.error()));
  return 0;
}

int run_window_mode(const LaunchContext& ctx, const Words& words) {
  os::leave_after_window(
      run_window(ctx, WindowTestOptions{}, started_for_another_account(words, os::current_user_id())));
}

// The smoke run honours the relaunch's account check too, so that its screen
// can be looked at.
int run_gui_smoke_mode(const LaunchContext& ctx, const Words& words) {
  os::leave_after_window(
      run_window(ctx, gui_smoke_options(words), started_for_another_account(words, os::current_user_id())));
}

}  // namespace velkar
