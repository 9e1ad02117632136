#include "app/connect_mode.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "api_client/api_client.hpp"
#include "tunnel/backend_session.hpp"
#include "app/command_line.hpp"
#include "app/connect_status_line.hpp"
#include "app/game_ping_gain_line.hpp"
#include "app/console.hpp"
#include "config/wg_config.hpp"
#include "game/game_ping_watch.hpp"
#include "platform/console_stop.hpp"
#include "tunnel/helper_tunnel.hpp"
#include "util/paths.hpp"

namespace velkar {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStatusLinePeriod = std::chrono::seconds(2);

struct Settled {
  WgConfig wg;
  std::optional<BilledSessionOwner> session;  // handed to the tunnel when it starts
};

using SettleResult = std::expected<Settled, std::string>;  // error: the whole ERROR line

std::string not_elevated_line() {
  return os::is_windows() ? "ERROR: Run PowerShell as Administrator to create the WinTun adapter."
                          : "ERROR: Run as root (or with CAP_NET_ADMIN) to create the TUN interface.";
}

std::string open_failure_line(const SessionOpenFailure& failure) {
  switch (failure.step) {
    case SessionOpenStep::Bootstrap:
      return fmt::format("ERROR: Backend bootstrap failed: {}", failure.text);
    case SessionOpenStep::NoNode:
      return fmt::format("ERROR: No online relay nodes for region '{}'", failure.text);
    case SessionOpenStep::KeyGeneration:
      return fmt::format("ERROR: keygen failed: {}", failure.text);
    case SessionOpenStep::StartSession:
    case SessionOpenStep::WireGuardSettings:
      break;
  }
  return fmt::format("ERROR: {}", failure.text);
}

SettleResult settle_from_backend(const LaunchContext& ctx, const std::string& region) {
  const ApiClient api(ctx.settings.api_base_url, ctx.settings.auth_token);
  auto opened = open_backend_session(api, {ctx.profile.game_id, region, best_ranked_node()});
  if (!opened) return std::unexpected(open_failure_line(opened.error()));
  return Settled{std::move(opened->wg), std::move(opened->owner)};
}

SettleResult settle(const LaunchContext& ctx, const std::optional<std::filesystem::path>& config_path,
                    const std::string& region) {
  if (config_path) {
    auto wg = parse_wg_config_file(*config_path);
    if (!wg) return std::unexpected(fmt::format("ERROR: {}", wg.error()));
    return Settled{std::move(*wg), std::nullopt};
  }
  if (is_backend_configured(ctx.settings)) return settle_from_backend(ctx, region);
  return std::unexpected(std::string("ERROR: Provide velkar.json (Backend) or a WireGuard .conf path."));
}

std::optional<std::filesystem::path> chosen_config_path(const LaunchContext& ctx, const Words& words) {
  // Words are UTF-8; a plain std::string path would go through the ANSI code
  // page on Windows and miss a file in a Thai-named folder.
  if (words.size() >= 2 && !words[1].starts_with("--")) return path_from_utf8(words[1]);
  return ctx.default_wg_config;
}

void print_status_line(const TunnelStatus& status, const ConnectModeDeps& deps) {
  const TunnelStatusView view = snapshot(status);
  print_line(format_connect_status_line(view, deps.working_set_mib()));
}

// Until a stop is asked for or the tunnel ends by itself; the first line at once.
// Between lines it sleeps: a stop and the tunnel's end wake it.
void status_loop(const TunnelHandle& handle, const TunnelStatus& status, const std::atomic<bool>& stop,
                 const ConnectModeDeps& deps) {
  auto next_line = Clock::now();
  for (;;) {
    if (stop.load() || handle.finished_flag->load()) return;
    if (Clock::now() >= next_line) {
      next_line = Clock::now() + kStatusLinePeriod;
      print_status_line(status, deps);
    }
    // Never negative: a slow console may have taken the whole period.
    deps.wait(std::max(std::chrono::ceil<std::chrono::milliseconds>(next_line - Clock::now()),
                       std::chrono::milliseconds::zero()));
    if (stop.load()) return;
  }
}

}  // namespace

ConnectModeDeps system_connect_mode_deps() {
  return ConnectModeDeps{
      // Without the capability itself, the installed tunnel helper connects.
      .is_elevated = can_run_tunnel,
      .install_stop_handler = os::install_console_stop_handler,
      .start_tunnel = [](TunnelStartRequest request) { return start_tunnel_for_this_process(std::move(request)); },
      .stop_finished = os::console_stop_finished,
      .working_set_mib = os::working_set_mib,
      .wait = os::wait_for_console_stop,
      .wake = os::wake_console_wait,
      .player_log = player_log_path,
  };
}

int run_connect_mode(const LaunchContext& ctx, const Words& words, const ConnectModeDeps& deps) {
  const auto config_path = chosen_config_path(ctx, words);
  const std::string region = find_option_value(words, "--region").value_or(ctx.settings.preferred_region);
  if (!deps.is_elevated()) return fail_with(not_elevated_line());
  auto settled = settle(ctx, config_path, region);
  if (!settled) return fail_with(settled.error());

  // The handler clears the flag before it registers: clearing it here, after,
  // would forget a Ctrl+C that came in between.
  const std::atomic<bool>& stop = deps.install_stop_handler();
  auto status = std::make_shared<TunnelStatus>();
  // Read before the tunnel starts: what the log holds now went the direct way.
  auto pings = std::make_shared<SharedGamePings>();
  pings->set_tunnel_subnets(region_subnets(ctx.profile, region).value_or(std::vector<Cidr>{}));
  std::optional<GamePingWatch> log_watch;
  if (auto log = deps.player_log ? deps.player_log(ctx.profile) : std::nullopt) log_watch.emplace(*log, pings, status);
  std::optional<BackendSession> session;
  if (settled->session) session = settled->session->hand_over();
  TunnelHandle handle = deps.start_tunnel(TunnelStartRequest{ctx.wintun_path, std::move(settled->wg), ctx.profile,
                                                             region, std::move(session),
                                                             ctx.settings.enforce_l4_filter, status, deps.wake});
  print_line("Tunnel started. Press Ctrl+C to disconnect and restore routes cleanly.");
  status_loop(handle, *status, stop, deps);
  if (stop.load()) {
    print_line("");
    print_line("Ctrl+C received — rolling back split-tunnel & relay bypass routes...");
  }
  stop_tunnel(handle);
  log_watch.reset();
  // Before the closing line, which scripts read as the last one.
  if (const GainResult gain = pings->compare(); gain || gain.error().server) {
    print_line(format_game_ping_gain_line(gain));
  }
  const TunnelStatusView final_status = snapshot(*status);
  print_line(fmt::format("Stopped cleanly: [{}] {}", connection_state_name(final_status.state), final_status.message));
  deps.stop_finished();
  return 0;
}

int run_connect_mode(const LaunchContext& ctx, const Words& words) {
  return run_connect_mode(ctx, words, system_connect_mode_deps());
}

}  // namespace velkar
