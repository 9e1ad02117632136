/*
 * Opens a session in steps, and a failing step returns a SessionOpenFailure that names it.
 * Choosing the node and making the keys come before start_session, so a failure there leaves
 * nothing to stop. After it a local owner holds the session, and if the WireGuard settings cannot
 * be built the owner's destructor stops it. Success moves the owner out to the caller.
 */
#include "tunnel/backend_session.hpp"

#include "config/keys.hpp"
#include "latency/ranking.hpp"

namespace velkar {
namespace {

std::unexpected<SessionOpenFailure> failed(SessionOpenStep step, std::string text) {
  return std::unexpected(SessionOpenFailure{step, std::move(text)});
}

}  // namespace

BilledSessionOwner& BilledSessionOwner::operator=(BilledSessionOwner&& other) noexcept {
  // Without this test a self-move would stop the very session it is meant to keep.
  if (this != &other) {
    stop();
    // Emptying other matters: its destructor would otherwise stop the session that now lives here.
    session_ = std::exchange(other.session_, std::nullopt);
  }
  return *this;
}

void BilledSessionOwner::stop() {
  if (!session_) return;
  // The result is dropped because the destructor also comes through here and has no caller to
  // tell.
  if (session_->api) (void)session_->api->stop_session(session_->session_id, kReasonFailbackOrError, 0, 0);
  session_.reset();
}

NodeChooser best_ranked_node() {
  return [](const std::vector<RelayNodeInfo>& nodes, std::string_view region) -> std::optional<RelayNodeInfo> {
    auto ranked = rank_nodes(nodes, region);
    if (ranked.empty()) return std::nullopt;
    return std::move(ranked.front().node);
  };
}

std::expected<OpenedSession, SessionOpenFailure> open_backend_session(const ApiClient& api,
                                                                      const SessionOpenRequest& request) {
  std::optional<RelayNodeInfo> node = request.node;
  if (!node) {
    const auto boot = api.bootstrap();
    if (!boot) return failed(SessionOpenStep::Bootstrap, boot.error());
    const NodeChooser& choose = request.choose_node ? request.choose_node : best_ranked_node();
    node = choose(boot->nodes, request.region);
    if (!node) return failed(SessionOpenStep::NoNode, request.region);
  }
  auto keys = generate_keypair();
  if (!keys) return failed(SessionOpenStep::KeyGeneration, keys.error());
  auto started = api.start_session(request.game_id, request.region, node->id, keys->public_key);
  if (!started) return failed(SessionOpenStep::StartSession, started.error());
  // From here the session is billed: the owner ends it on every way out but one.
  BilledSessionOwner owner(BackendSession{make_api_billing(api), started->session_id, node->name});
  auto wg = wg_config_from_session(keys->private_key, started->server_public_key, started->tunnel_ip,
                                   started->tunnel_prefix, started->endpoint, started->mtu, started->keepalive_secs);
  if (!wg) return failed(SessionOpenStep::WireGuardSettings, wg.error());
  // Moving the owner leaves the local one empty, so its destructor stops nothing on this return.
  return OpenedSession{std::move(*wg), std::move(*node), std::move(*started), std::move(owner)};
}

}  // namespace velkar
