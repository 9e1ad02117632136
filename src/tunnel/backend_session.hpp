#pragma once
// Opening a billed session at the backend, the one way every connect path does
// it: bootstrap, choose the relay node, a fresh key pair, start the session and
// build the WireGuard settings from the reply.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_client/api_client.hpp"
#include "config/wg_config.hpp"
#include "tunnel/session_billing.hpp"

namespace velkar {

// A session started at the backend that nobody has taken on yet. Dropped while
// it still holds the session, it stops it ("failback_or_error", no traffic), so
// no way out leaves the user billed for a tunnel that never came up.
class BilledSessionOwner {
 public:
  explicit BilledSessionOwner(BackendSession session) : session_(std::move(session)) {}
  BilledSessionOwner(BilledSessionOwner&& other) noexcept : session_(std::exchange(other.session_, std::nullopt)) {}
  BilledSessionOwner& operator=(BilledSessionOwner&& other) noexcept;
  BilledSessionOwner(const BilledSessionOwner&) = delete;
  BilledSessionOwner& operator=(const BilledSessionOwner&) = delete;
  ~BilledSessionOwner() { stop(); }

  const BackendSession& session() const { return *session_; }
  // The taker (the tunnel, or a mode that ends the session itself) now ends it.
  BackendSession hand_over() { return *std::exchange(session_, std::nullopt); }

 private:
  void stop();
  std::optional<BackendSession> session_;
};

// Which node to use of the bootstrap's list; absent when none fits.
using NodeChooser =
    std::function<std::optional<RelayNodeInfo>(const std::vector<RelayNodeInfo>& nodes, std::string_view region)>;

// The best node of rank_nodes, probed with the system's pinger.
NodeChooser best_ranked_node();

struct SessionOpenRequest {
  std::string game_id;
  std::string region;
  NodeChooser choose_node;  // empty: best_ranked_node()
  // A node the caller already chose from a list it holds: no bootstrap then.
  std::optional<RelayNodeInfo> node;
};

struct OpenedSession {
  WgConfig wg;
  RelayNodeInfo node;
  StartSessionResp started;
  BilledSessionOwner owner;
};

enum class SessionOpenStep { Bootstrap, NoNode, KeyGeneration, StartSession, WireGuardSettings };

// The step that failed and its error text, for each caller to word as it must.
struct SessionOpenFailure {
  SessionOpenStep step;
  std::string text;
};

std::expected<OpenedSession, SessionOpenFailure> open_backend_session(const ApiClient& api,
                                                                      const SessionOpenRequest& request);

}  // namespace velkar
