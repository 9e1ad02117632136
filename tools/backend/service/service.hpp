#pragma once
// The backend's request handling, independent of HTTP: each operation takes
// the parsed request body, the bearer token and the caller's address, and
// returns the reply object or a refusal. One mutex serialises this process's
// use of its store connection; slow password hashing runs outside it. What
// must hold across processes sharing the store (one running session per
// account, each billing step once, counters per address) is held by the
// store's transactions and their lock scopes.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "http/api_failure.hpp"
#include "common/clock.hpp"
#include "relay/relay_hook.hpp"
#include "service/secrets.hpp"
#include "service/nodes.hpp"
#include "store/session_store.hpp"
#include "store/database.hpp"

namespace velkar::backend {

struct ServiceConfig {
  std::int64_t session_timeout_secs = 90;
  // The client's fixed period between heartbeats.
  std::int64_t heartbeat_interval_secs = 30;
  double trial_hours = 2.0;
  std::uint32_t trials_per_address_per_day = 1;
  std::uint32_t auth_attempts = 10;  // per address and window; 0 = unlimited
  std::int64_t auth_window_secs = 60;
  unsigned password_iterations = kDefaultPasswordIterations;
  std::string promptpay_id = "0000000000";
  // A node whose relay agent has not checked in for this long is offline.
  std::int64_t agent_offline_ms = 15'000;
};

struct User;
struct HeartbeatRequest;
struct StopRequest;

class Service {
 public:
  Service(Database db, const Clock& clock, ServiceConfig config, RelayHookFactory hooks);

  ApiResult login(const Json& body, const std::string& address);
  ApiResult register_account(const Json& body, const std::string& address);
  ApiResult redeem(const Json& body, const std::string& address, std::string_view token);
  ApiResult logout(std::string_view token);
  ApiResult bootstrap(std::string_view token);
  ApiResult start_session(const Json& body, std::string_view token);
  ApiResult heartbeat(const Json& body, std::string_view token);
  ApiResult stop_session(const Json& body, std::string_view token);
  ApiResult create_order(const Json& body, std::string_view token);

  // Ends sessions without a heartbeat for the timeout and retries relay peer
  // removals that failed earlier. Called periodically and after clock moves.
  void sweep();

  // False while the store refuses writes (disk full, I/O errors, read-only).
  // Any thread, no lock.
  bool store_writable() const { return !db_.write_failing(); }
  // PBKDF2 iterations spent checking sign-in passwords so far; every check of
  // one configuration costs the same, whatever the account or name.
  std::uint64_t sign_in_iterations_spent() const { return sign_in_iterations_.load(); }

 private:
  struct Beat {
    SessionRow session;
    bool recorded = false;  // false: the session was no longer running
    std::int64_t balance_secs = 0;
    bool go_on = false;
  };
  struct Stop {
    SessionRow session;
    bool ended_now = false;
  };

  std::expected<User, ApiFailure> authenticate(std::string_view token);
  std::optional<ApiFailure> rate_limit(const std::string& address);
  std::expected<std::int64_t, std::string> trial_grant_secs(const std::string& address, std::int64_t now_ms);
  // The PBKDF2 cost of every password check: the configured one, or the
  // dearest hash still stored if that is higher.
  std::expected<unsigned, std::string> sign_in_cost();
  bool credit_covers_next_window(std::int64_t balance_secs) const;
  // Each runs one transaction on the row as it is inside it.
  std::expected<Beat, std::string> record_beat(const User& user, const HeartbeatRequest& req, std::int64_t now);
  std::expected<Stop, std::string> record_stop(const User& user, const StopRequest& req, std::int64_t now);
  std::expected<bool, std::string> expire_if_idle(const std::string& id, const std::string& user_id,
                                                 std::int64_t seen_before_ms);
  // Removes the relay peer of an ended session and records it, unless another
  // process did, or a running session now holds the same key on that node. A
  // removal the relay refused stays marked for the sweep to retry.
  void release_relay_peer(const SessionRow& ended);
  // The peer of a session that expired while the store refuses writes goes
  // anyway; the end and its bill are recorded once writes work again.
  void drop_relay_peer_unrecorded(const SessionRow& s);
  // Ends the account's running sessions at now_ms, inside the caller's transaction.
  std::expected<std::vector<SessionRow>, std::string> close_running_sessions(const User& user, std::int64_t now_ms);
  // Checks node state, credit and capacity; gives the tunnel address to use.
  std::expected<std::string, ApiFailure> admit(const Node& node, std::int64_t balance_secs, const std::string& key);
  std::expected<SessionRow, ApiFailure> owned_session(const User& user, const std::string& id);
  void expire_orders(std::int64_t now_ms);
  void forget_old_attempts(std::int64_t now_ms);
  // Expires idle sessions; one process at a time does it.
  void expire_idle_sessions(std::int64_t now_ms);
  // A small write when nothing else wrote since the last sweep, so the store's
  // health is known while the service is idle too.
  void probe_store();

  std::mutex mutex_;
  Database db_;
  const Clock& clock_;
  ServiceConfig config_;
  RelayHookFactory hooks_;
  std::string dummy_password_hash_;
  std::int64_t last_peer_retry_ms_ = 0;
  std::int64_t last_order_sweep_ms_ = 0;
  std::int64_t last_attempt_sweep_ms_ = 0;
  std::uint64_t writes_at_last_sweep_ = 0;
  std::set<std::string> unrecorded_peer_drops_;  // session ids
  std::atomic<std::uint64_t> sign_in_iterations_{0};
};

}  // namespace velkar::backend
