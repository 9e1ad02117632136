#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "api_client/api_client.hpp"
#include "tunnel/backend_session.hpp"
#include "app/api_mode_lines.hpp"
#include "app/command_line.hpp"
#include "app/console.hpp"
#include "app/modes.hpp"
#include "config/wg_config.hpp"
#include "net/ipv4.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

// The fixed figures of the simulated session.
constexpr std::uint64_t kTxBytes = 24000;
constexpr std::uint64_t kRxBytes = 38000;
constexpr std::uint32_t kPingMs = 191;
constexpr float kJitterMs = 0.6f;
constexpr auto kPauseBeforeHeartbeat = std::chrono::seconds(2);

std::string open_failure_line(const SessionOpenFailure& failure) {
  switch (failure.step) {
    case SessionOpenStep::Bootstrap:
      return failure_line("SIMULATE_BOOTSTRAP_FAILED", failure.text);
    case SessionOpenStep::NoNode:
      return failure_line("SIMULATE_NO_NODES_FOR_REGION", failure.text);
    case SessionOpenStep::KeyGeneration:
      return failure_line("KEYGEN_FAILED", failure.text);
    case SessionOpenStep::StartSession:
      return failure_line("START_SESSION_FAILED", failure.text);
    case SessionOpenStep::WireGuardSettings:
      break;
  }
  return failure_line("WG_BUILD_FAILED", failure.text);
}

}  // namespace

// No check of the backend settings: without credentials the calls simply fail.
int run_simulate_session_mode(const LaunchContext& ctx, const Words& words) {
  const std::string region = find_option_value(words, "--region").value_or("eu");
  ApiClient api(ctx.settings.api_base_url, ctx.settings.auth_token);

  if (auto code = find_option_value(words, "--redeem")) {
    const std::string name = find_option_value(words, "--name").value_or("BetaTester");
    auto redeemed = api.redeem(*code, name);
    if (!redeemed) return fail_with(failure_line("SIMULATE_REDEEM_FAILED", redeemed.error().message));
    // The new token serves the rest of this run only; the settings file stays as it is.
    api = ApiClient(ctx.settings.api_base_url, redeemed->token);
    print_line(redeem_ok_line(redeemed->user));
  }

  auto opened = open_backend_session(api, {ctx.profile.game_id, region, best_ranked_node()});
  if (!opened) return fail_with(open_failure_line(opened.error()));
  const WgConfig& wg = opened->wg;
  print_line(session_start_ok_line(opened->started, format_endpoint(wg.endpoint), format_ipv4(wg.address), wg.mtu));
  // From here the mode ends the session itself, with its own reason; a failed
  // heartbeat leaves it to the backend's expiry.
  const std::string session_id = opened->owner.hand_over().session_id;

  std::this_thread::sleep_for(kPauseBeforeHeartbeat);
  auto beat = api.heartbeat(session_id, kTxBytes, kRxBytes, kPingMs, kJitterMs);
  if (!beat) return fail_with(failure_line("HEARTBEAT_FAILED", beat.error()));
  print_line(heartbeat_ok_line(*beat));

  auto stop = api.stop_session(session_id, "e2e_test_complete", kTxBytes, kRxBytes);
  if (!stop) return fail_with(failure_line("STOP_SESSION_FAILED", stop.error()));
  print_line(session_stop_ok_line(*stop, os::working_set_mib()));
  return 0;
}

}  // namespace velkar
