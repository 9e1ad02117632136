// Sign-in, registration, invite redemption.
#include <algorithm>
#include <cmath>

#include "service/accounts.hpp"
#include "http/auth_requests.hpp"
#include "common/backend_log.hpp"
#include "http/client_address.hpp"
#include "service/invites.hpp"
#include "service/secrets.hpp"
#include "service/service.hpp"
#include "store/address_counters.hpp"
#include "store/store_settings.hpp"

namespace velkar::backend {
namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

ApiResult signed_in_reply(const User& user, std::string token) {
  Json reply{{"token", token}, {"user", user_json(user)}};
  wipe(token);
  return reply;
}

// An invite code that can still be used, or the refusal.
std::expected<Invite, ApiFailure> usable_invite(Database& db, const std::string& code) {
  auto found = find_invite(db, code);
  if (!found) return internal_failure(found.error());
  if (!*found) return fail(400, "invalid_invite_code", "unknown invite code");
  if ((*found)->uses_left == 0) return fail(409, "invite_code_exhausted", "invite code has no uses left");
  return **found;
}

}  // namespace

std::expected<std::int64_t, std::string> Service::trial_grant_secs(const std::string& address, std::int64_t now_ms) {
  if (config_.trial_hours <= 0) return 0;
  auto granted = trials_granted_since(db_, client_key(address), now_ms - kDayMs);
  if (!granted) return std::unexpected(granted.error());
  if (config_.trials_per_address_per_day != 0 &&
      *granted >= static_cast<std::int64_t>(config_.trials_per_address_per_day)) {
    return 0;
  }
  return static_cast<std::int64_t>(std::llround(config_.trial_hours * 3600.0));
}

std::expected<unsigned, std::string> Service::sign_in_cost() {
  auto stored = dearest_password_cost(db_);
  if (!stored) return std::unexpected(stored.error());
  std::int64_t dearest = *stored;
  // Hashes above the largest cost a check accepts are never verified, so never waited for.
  constexpr std::int64_t kLargestCost = 10'000'000;
  return static_cast<unsigned>(std::clamp<std::int64_t>(dearest, config_.password_iterations, kLargestCost));
}

ApiResult Service::login(const Json& body, const std::string& address) {
  {
    std::lock_guard lock(mutex_);
    if (auto limited = rate_limit(address)) return std::unexpected(*limited);
  }
  auto credentials = read_login_request(body);
  if (!credentials) return std::unexpected(credentials.error());
  std::optional<User> user;
  std::string stored;
  unsigned cost = config_.password_iterations;
  {
    std::lock_guard lock(mutex_);
    auto found = find_user_by_name(db_, credentials->username);
    if (!found) return internal_failure(found.error());
    user = *found;
    if (user) {
      auto hash = password_hash_of(db_, user->id);
      if (!hash) return internal_failure(hash.error());
      stored = hash->value_or("");
    }
    auto dearest = sign_in_cost();
    if (!dearest) return internal_failure(dearest.error());
    cost = *dearest;
  }
  // The slow check runs outside the lock, and at one cost for every account
  // and unknown name, so its time tells nothing about either.
  PasswordCheck check =
      verify_password_at_cost(credentials->password, stored.empty() ? dummy_password_hash_ : stored, cost);
  sign_in_iterations_ += check.iterations;
  bool ok = check.ok;
  if (!user || stored.empty() || !ok) return fail(401, "invalid_credentials", "wrong username or password");
  // An account hashed at another cost is brought to the configured one, in
  // both directions, so the dearest stored hash, and with it the cost of
  // every check, comes down to the configured cost as accounts sign in.
  const unsigned configured = config_.password_iterations;
  std::string rehashed =
      password_hash_iterations(stored) == configured ? "" : hash_password(credentials->password, configured);
  std::lock_guard lock(mutex_);
  if (!rehashed.empty()) {
    if (auto r = set_password_hash(db_, user->id, rehashed); !r) return internal_failure(r.error());
  }
  auto token = issue_token(db_, user->id, clock_.now_ms());
  if (!token) return internal_failure(token.error());
  log_line("login ok: user " + user->id);
  return signed_in_reply(*user, std::move(*token));
}

ApiResult Service::register_account(const Json& body, const std::string& address) {
  {
    std::lock_guard lock(mutex_);
    if (auto limited = rate_limit(address)) return std::unexpected(*limited);
  }
  auto reg = read_register_request(body);
  if (!reg) return std::unexpected(reg.error());
  std::string hash = hash_password(reg->credentials.password, config_.password_iterations);

  std::lock_guard lock(mutex_);
  std::int64_t now = clock_.now_ms();
  // The checks below read inside the transaction that acts on them, and its
  // scopes keep every other process out of the same address, name and code,
  // so two cannot both grant the last trial of an address or use of a code.
  std::vector<std::string> scopes{scope::address(client_key(address)), scope::username(reg->credentials.username)};
  if (!reg->invite_code.empty()) scopes.push_back(scope::invite(reg->invite_code));
  auto tx = Transaction::begin(db_, std::move(scopes));
  if (!tx) return internal_failure(tx.error());
  std::optional<Invite> invite;
  if (!reg->invite_code.empty()) {
    auto usable = usable_invite(db_, reg->invite_code);
    if (!usable) return std::unexpected(usable.error());
    invite = *usable;
  }
  auto existing = find_user_by_name(db_, reg->credentials.username);
  if (!existing) return internal_failure(existing.error());
  if (*existing) return fail(409, "username_taken", "username already taken");
  auto trial = trial_grant_secs(address, now);
  if (!trial) return internal_failure(trial.error());

  std::int64_t grant = *trial + (invite ? invite->grant_secs : 0);
  auto user = insert_user(db_, NewUser{reg->credentials.username, reg->display_name, hash, grant}, now);
  if (!user) return internal_failure(user.error());
  if (invite) {
    if (auto r = use_invite(db_, invite->code, user->id, now); !r) return internal_failure(r.error());
  }
  if (*trial > 0) {
    if (auto r = record_trial(db_, client_key(address), now); !r) return internal_failure(r.error());
  }
  auto token = issue_token(db_, user->id, now);
  if (!token) return internal_failure(token.error());
  if (auto r = tx->commit(); !r) {
    wipe(*token);
    return internal_failure(r.error());
  }
  log_line("registered user " + user->id + " with " + std::to_string(grant) + " s credit");
  return signed_in_reply(*user, std::move(*token));
}

ApiResult Service::redeem(const Json& body, const std::string& address, std::string_view token) {
  std::lock_guard lock(mutex_);
  if (auto limited = rate_limit(address)) return std::unexpected(*limited);
  auto req = read_redeem_request(body);
  if (!req) return std::unexpected(req.error());
  // A bearer token credits that account; without one a new account is created.
  std::optional<User> holder;
  if (!token.empty()) {
    auto user = authenticate(token);
    if (!user) return std::unexpected(user.error());
    holder = *user;
  }
  std::int64_t now = clock_.now_ms();
  std::vector<std::string> scopes{scope::invite(req->code)};
  if (holder) scopes.push_back(scope::account(holder->id));
  auto tx = Transaction::begin(db_, std::move(scopes));
  if (!tx) return internal_failure(tx.error());
  auto invite = usable_invite(db_, req->code);
  if (!invite) return std::unexpected(invite.error());
  if (holder) {
    auto used = has_redeemed(db_, req->code, holder->id);
    if (!used) return internal_failure(used.error());
    if (*used) return fail(409, "invite_code_already_redeemed", "this account already redeemed the code");
  }

  User user;
  if (holder) {
    if (auto r = add_credit(db_, holder->id, invite->grant_secs); !r) return internal_failure(r.error());
    user = *holder;
    user.balance_secs += invite->grant_secs;
  } else {
    auto created = insert_user(db_, NewUser{"beta-" + random_hex(5), req->display_name, "", invite->grant_secs}, now);
    if (!created) return internal_failure(created.error());
    user = *created;
  }
  if (auto r = use_invite(db_, req->code, user.id, now); !r) return internal_failure(r.error());
  auto issued = issue_token(db_, user.id, now);
  if (!issued) return internal_failure(issued.error());
  if (auto r = tx->commit(); !r) {
    wipe(*issued);
    return internal_failure(r.error());
  }
  log_line("invite redeemed by user " + user.id);
  return signed_in_reply(user, std::move(*issued));
}

}  // namespace velkar::backend
