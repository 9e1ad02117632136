#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "api_client/api_client.hpp"
#include "app/command_line.hpp"
#include "app/console.hpp"
#include "app/modes.hpp"
#include "config/keys.hpp"
#include "latency/ranking.hpp"
#include "util/text.hpp"
#include "config/wg_config.hpp"

namespace velkar {
namespace {

// The fixed figures of the simulated session.
constexpr std::uint64_t kTxBytes = 24000;
constexpr std::uint64_t kRxBytes = 38000;
constexpr std::uint32_t kPingMs = 191;
constexpr float kJitterMs = 0.6f;
constexpr auto kPauseBeforeHeartbeat = std::chrono::seconds(2);

}  // namespace

// No check of the backend settings: without credentials the calls simply fail.
int run_simulate_session_mode(const LaunchContext& ctx, const Words& words) {
  const std::string region = find_option_value(words, "--region").value_or("eu");
  ApiClient api(ctx.settings.api_base_url, ctx.settings.auth_token);

  if (auto code = find_option_value(words, "--redeem")) {
    const std::string name = find_option_value(words, "--name").value_or("BetaTester");
    auto redeemed = api.redeem(*code, name);
    if (!redeemed) return fail_with("SIMULATE_REDEEM_FAILED: " + redeemed.error().message);
    // The new token serves the rest of this run only; the settings file stays as it is.
    api = ApiClient(ctx.settings.api_base_url, redeemed->token);
    print_line(fmt::format("REDEEM_OK user={} balance_secs={}", redeemed->user.display_name,
                           redeemed->user.balance_secs));
  }

  auto boot = api.bootstrap();
  if (!boot) return fail_with("SIMULATE_BOOTSTRAP_FAILED: " + boot.error());
  auto ranked = rank_nodes(boot->nodes, region);
  if (ranked.empty()) return fail_with("SIMULATE_NO_NODES_FOR_REGION: " + region);
  const RelayNodeInfo& node = ranked.front().node;

  auto keys = generate_keypair();
  if (!keys) return fail_with("KEYGEN_FAILED: " + keys.error());
  auto session = api.start_session(ctx.profile.game_id, region, node.id, keys->public_key);
  if (!session) return fail_with("START_SESSION_FAILED: " + session.error());
  auto wg = wg_config_from_session(keys->private_key, session->server_public_key, session->tunnel_ip,
                                   session->tunnel_prefix, session->endpoint, session->mtu, session->keepalive_secs);
  if (!wg) return fail_with("WG_BUILD_FAILED: " + wg.error());
  print_line(fmt::format("SESSION_START_OK session={} node={} endpoint={} tunnel_ip={} mtu={}", session->session_id,
                         session->node_id, format_endpoint(wg->endpoint), format_ipv4(wg->address), wg->mtu));

  std::this_thread::sleep_for(kPauseBeforeHeartbeat);
  auto beat = api.heartbeat(session->session_id, kTxBytes, kRxBytes, kPingMs, kJitterMs);
  if (!beat) return fail_with("HEARTBEAT_FAILED: " + beat.error());
  print_line(fmt::format("HEARTBEAT_OK ok={} continue={} balance_secs={}", beat->ok, beat->continue_session,
                         beat->balance_secs));

  auto stop = api.stop_session(session->session_id, "e2e_test_complete", kTxBytes, kRxBytes);
  if (!stop) return fail_with("STOP_SESSION_FAILED: " + stop.error());
  print_line(fmt::format("SESSION_STOP_OK ok={} billed_secs={} balance_secs={} ram_mb={:.2f}", stop->ok,
                         stop->total_billed_secs, stop->balance_secs, os::working_set_mib()));
  return 0;
}

}  // namespace velkar
