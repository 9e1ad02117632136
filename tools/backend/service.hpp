#pragma once
// The backend's request handling, independent of HTTP: each operation takes
// the parsed request body, the bearer token and the caller's address, and
// returns the reply object or a refusal. One mutex serialises store access;
// slow password hashing runs outside it.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "api_failure.hpp"
#include "clock.hpp"
#include "rate_limiter.hpp"
#include "relay_hook.hpp"
#include "secrets.hpp"
#include "nodes.hpp"
#include "session_store.hpp"
#include "sqlite_db.hpp"

namespace velkar::backend {

struct ServiceConfig {
  std::int64_t session_timeout_secs = 90;
  double trial_hours = 2.0;
  std::uint32_t trials_per_address_per_day = 1;
  std::uint32_t auth_attempts = 10;  // per address and window; 0 = unlimited
  std::int64_t auth_window_secs = 60;
  unsigned password_iterations = kDefaultPasswordIterations;
  std::string promptpay_id = "0000000000";
};

struct User;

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

 private:
  std::expected<User, ApiFailure> authenticate(std::string_view token);
  std::optional<ApiFailure> rate_limit(const std::string& address);
  std::expected<std::int64_t, std::string> trial_grant_secs(const std::string& address, std::int64_t now_ms);
  // Bills up to until_ms and marks the session ended, inside the caller's transaction.
  std::expected<void, std::string> close_session(SessionRow& s, std::string_view reason, std::int64_t until_ms);
  // close_session in a transaction of its own, then the relay peer goes.
  std::expected<void, std::string> end_session(SessionRow& s, std::string_view reason, std::int64_t until_ms);
  std::expected<std::int64_t, std::string> bill(SessionRow& s, std::int64_t until_ms);
  // Removes the relay peer of an ended session and records that it is gone; a
  // removal the relay refused stays marked for the sweep to retry.
  std::expected<void, std::string> release_relay_peer(SessionRow& s);
  void remove_relay_peer(SessionRow& s);
  // Ends the account's running sessions at now_ms, inside the caller's transaction.
  std::expected<std::vector<SessionRow>, std::string> close_running_sessions(const User& user, std::int64_t now_ms);
  // Checks node state, credit and capacity; gives the tunnel address to use.
  std::expected<std::string, ApiFailure> admit(const Node& node, std::int64_t balance_secs, const std::string& key);
  std::expected<SessionRow, ApiFailure> owned_session(const User& user, const std::string& id);

  std::mutex mutex_;
  Database db_;
  const Clock& clock_;
  ServiceConfig config_;
  RelayHookFactory hooks_;
  RateLimiter auth_limiter_;
  std::string dummy_password_hash_;
  std::int64_t last_peer_retry_ms_ = 0;
};

}  // namespace velkar::backend
