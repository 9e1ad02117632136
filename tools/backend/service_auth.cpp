// Sign-in, registration, invite redemption.
#include <cmath>

#include "accounts.hpp"
#include "backend_log.hpp"
#include "invites.hpp"
#include "request_fields.hpp"
#include "secrets.hpp"
#include "service.hpp"
#include "util/text.hpp"

namespace velkar::backend {
namespace {

constexpr std::size_t kMinPassword = 6;
constexpr std::size_t kMaxPassword = 128;
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

// Keeps request passwords out of memory once they are no longer needed.
struct WipedText {
  // Passwords are moved in here right after parsing, so each later return, errors included, wipes
  // the text in the destructor. The deleted copies also rule out implicit moves, which keeps it in
  // this one object.
  std::string text;
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { wipe(text); }
};

ApiResult signed_in_reply(const User& user, std::string token) {
  Json reply{{"token", token}, {"user", user_json(user)}};
  wipe(token);
  return reply;
}

}  // namespace

// Decides the trial credit for a registration from this address; 0 means none and is not an error.
// It only counts earlier grants: register_account adds the new row under the same lock.
std::expected<std::int64_t, std::string> Service::trial_grant_secs(const std::string& address, std::int64_t now_ms) {
  if (config_.trial_hours <= 0) return 0;
  auto st = db_.prepare("SELECT COUNT(*) FROM trial_grants WHERE address = ? AND at_ms > ?");
  if (!st) return std::unexpected(st.error());
  // The window slides rather than following calendar days: a grant made exactly 24 hours ago no
  // longer counts, one made a millisecond later does.
  st->bind({address, now_ms - kDayMs});
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // A setting of 0 switches the limit off. With a limit of 2, two grants in the window already
  // give 0.
  if (config_.trials_per_address_per_day != 0 &&
      st->integer(0) >= static_cast<std::int64_t>(config_.trials_per_address_per_day)) {
    return 0;
  }
  // Fractions of an hour survive: 1.5 hours becomes 5400 s.
  return static_cast<std::int64_t>(std::llround(config_.trial_hours * 3600.0));
}

ApiResult Service::login(const Json& body, const std::string& address) {
  {
    // Held for the rate check alone, then taken again for the reads and for the token, so the
    // password check does not hold up other requests.
    std::lock_guard lock(mutex_);
    if (auto limited = rate_limit(address)) return std::unexpected(*limited);
  }
  auto name = text_field(body, "username", false);
  if (!name) return std::unexpected(name.error());
  WipedText password;
  if (auto p = text_field(body, "password", false); !p) {
    return std::unexpected(p.error());
  } else {
    password.text = std::move(*p);
  }
  std::string username = normalize_username(trim(*name));
  if (username.empty() || password.text.empty()) {
    return fail(400, "credentials_required", "username and password are required");
  }
  std::optional<User> user;
  std::string stored;
  {
    std::lock_guard lock(mutex_);
    auto found = find_user_by_name(db_, username);
    if (!found) return internal_failure(found.error());
    user = *found;
    if (user) {
      auto hash = password_hash_of(db_, user->id);
      if (!hash) return internal_failure(hash.error());
      // stored stays empty for an unknown name and for an account without a password hash, such as
      // those redeem creates. Both end in the same refusal below.
      if (*hash) stored = **hash;
    }
  }
  // Without a stored hash the check still runs, against a dummy, so an unknown name does not skip
  // the hashing and answer at once. A match with the dummy lets nobody in: the next line refuses
  // an empty stored hash whatever ok says.
  bool ok = verify_password(password.text, stored.empty() ? dummy_password_hash_ : stored);
  if (!user || stored.empty() || !ok) return fail(401, "invalid_credentials", "wrong username or password");
  std::lock_guard lock(mutex_);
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
  auto name = text_field(body, "username", false);
  if (!name) return std::unexpected(name.error());
  WipedText password;
  if (auto p = text_field(body, "password", false); !p) {
    return std::unexpected(p.error());
  } else {
    password.text = std::move(*p);
  }
  auto display = text_field(body, "display_name", false);
  if (!display) return std::unexpected(display.error());
  auto invite = text_field(body, "invite_code", false);
  if (!invite) return std::unexpected(invite.error());

  std::string username = normalize_username(trim(*name));
  if (username.empty() || password.text.empty()) {
    return fail(400, "credentials_required", "username and password are required");
  }
  if (!is_valid_username(username)) {
    return fail(400, "invalid_username", "username must have 3-32 characters from a-z, 0-9, '.', '_', '-'");
  }
  if (password.text.size() < kMinPassword) return fail(400, "password_too_short", "password needs 6 characters");
  if (password.text.size() > kMaxPassword) return fail(400, "password_too_long", "password exceeds 128 bytes");
  std::string display_name = username;
  if (!trim(*display).empty()) {
    auto cleaned = clean_display_name(*display);
    if (!cleaned) return fail(400, "invalid_display_name", "display name must be 1-64 printable characters");
    display_name = *cleaned;
  }
  std::string code = normalize_invite_code(*invite);
  // Hashed before the lock is taken, since the cost grows with password_iterations and would
  // otherwise hold up other requests that need the lock.
  std::string hash = hash_password(password.text, config_.password_iterations);

  std::lock_guard lock(mutex_);
  // One timestamp serves the trial window, the account, the invite use, the grant row and the
  // token. Up to the transaction the store is only read, so a refusal has nothing to undo.
  std::int64_t now = clock_.now_ms();
  std::optional<Invite> inv;
  if (!code.empty()) {
    auto found = find_invite(db_, code);
    if (!found) return internal_failure(found.error());
    if (!*found) return fail(400, "invalid_invite_code", "unknown invite code");
    if ((*found)->uses_left == 0) return fail(409, "invite_code_exhausted", "invite code has no uses left");
    inv = **found;
  }
  auto existing = find_user_by_name(db_, username);
  if (!existing) return internal_failure(existing.error());
  if (*existing) return fail(409, "username_taken", "username already taken");
  auto trial = trial_grant_secs(address, now);
  if (!trial) return internal_failure(trial.error());

  auto tx = Transaction::begin(db_);
  if (!tx) return internal_failure(tx.error());
  // Trial and invite credit add up: a 5400 s trial with a 3600 s invite gives 9000 s. With
  // neither, the account starts at 0.
  std::int64_t grant = *trial + (inv ? inv->grant_secs : 0);
  auto user = insert_user(db_, NewUser{username, display_name, hash, grant}, now);
  if (!user) return internal_failure(user.error());
  // The account, the invite use, the trial row and the token share the transaction: a return
  // before the commit rolls them all back, so a failed registration uses up no invite.
  if (inv) {
    if (auto r = use_invite(db_, inv->code, user->id, now); !r) return internal_failure(r.error());
  }
  // Recorded only when a trial was given, so registrations that got none do not count towards the
  // limit or prolong it.
  if (*trial > 0) {
    auto st = db_.prepare("INSERT INTO trial_grants(address, at_ms) VALUES(?, ?)");
    if (!st) return internal_failure(st.error());
    st->bind({address, now});
    if (auto r = st->run(); !r) return internal_failure(r.error());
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
  auto code_text = text_field(body, "code", false);
  if (!code_text) return std::unexpected(code_text.error());
  auto display = text_field(body, "display_name", false);
  if (!display) return std::unexpected(display.error());
  std::string code = normalize_invite_code(*code_text);
  if (code.empty()) return fail(400, "invite_code_required", "invite code is required");
  std::string display_name = "Gamer";
  // The name goes only to a new account; with a bearer token it is still checked but otherwise
  // ignored.
  if (!trim(*display).empty()) {
    auto cleaned = clean_display_name(*display);
    if (!cleaned) return fail(400, "invalid_display_name", "display name must be 1-64 printable characters");
    display_name = *cleaned;
  }
  // A bearer token credits that account; without one a new account is created.
  std::optional<User> holder;
  // A token that fails to authenticate ends the request; it does not fall back to creating an
  // account.
  if (!token.empty()) {
    auto user = authenticate(token);
    if (!user) return std::unexpected(user.error());
    holder = *user;
  }
  auto found = find_invite(db_, code);
  if (!found) return internal_failure(found.error());
  if (!*found) return fail(400, "invalid_invite_code", "unknown invite code");
  const Invite& inv = **found;
  if (inv.uses_left == 0) return fail(409, "invite_code_exhausted", "invite code has no uses left");
  std::int64_t now = clock_.now_ms();
  if (holder) {
    auto used = has_redeemed(db_, code, holder->id);
    if (!used) return internal_failure(used.error());
    if (*used) return fail(409, "invite_code_already_redeemed", "this account already redeemed the code");
  }

  auto tx = Transaction::begin(db_);
  if (!tx) return internal_failure(tx.error());
  User user;
  if (holder) {
    if (auto r = add_credit(db_, holder->id, inv.grant_secs); !r) return internal_failure(r.error());
    user = *holder;
    // add_credit changes the store, not this copy, so the grant is added here for the reply: 600 s
    // plus 3600 s shows 4200 s.
    user.balance_secs += inv.grant_secs;
  } else {
    // The empty password hash makes login refuse this account, so the token issued below is its
    // way in.
    auto created = insert_user(db_, NewUser{"beta-" + random_hex(5), display_name, "", inv.grant_secs}, now);
    if (!created) return internal_failure(created.error());
    user = *created;
  }
  // Credit and use are committed together, so a failed use or a failed commit leaves no credit
  // behind.
  if (auto r = use_invite(db_, code, user.id, now); !r) return internal_failure(r.error());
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
