/*
 * Reads the JSON bodies of sign-in, registration and redemption into typed records, stopping at
 * the first refusal. Registration starts with the sign-in reader and adds its own checks, and it
 * shares the display name rule with redemption. Passwords travel in Credentials, which can be
 * moved but not copied.
 */
#include "http/auth_requests.hpp"

#include "service/accounts.hpp"
#include "service/invites.hpp"
#include "http/request_fields.hpp"
#include "service/secrets.hpp"
#include "util/text.hpp"

namespace velkar::backend {
namespace {

// Both limits count bytes and are inclusive: 6 and 128 pass, 5 and 129 do not.
constexpr std::size_t kMinPassword = 6;
constexpr std::size_t kMaxPassword = 128;

// An empty or blank display name takes the fallback.
std::expected<std::string, ApiFailure> display_name_or(const std::string& text, const std::string& fallback) {
  // The fallback skips clean_display_name, so callers must pass one that is fit to show: a user
  // name already validated, or a fixed word.
  if (trim(text).empty()) return fallback;
  auto cleaned = clean_display_name(text);
  if (!cleaned) return fail(400, "invalid_display_name", "display name must be 1-64 printable characters");
  return *cleaned;
}

}  // namespace

Credentials::Credentials(Credentials&& other) noexcept
    : username(std::move(other.username)), password(std::move(other.password)) {
  // A short string is stored inside the object, so a move may copy its characters and leave them
  // behind in the source.
  wipe(other.password);
}

Credentials::~Credentials() { wipe(password); }

std::expected<Credentials, ApiFailure> read_login_request(const Json& body) {
  auto name = text_field(body, "username", false);
  if (!name) return std::unexpected(name.error());
  auto password = text_field(body, "password", false);
  if (!password) return std::unexpected(password.error());
  Credentials c;
  c.username = normalize_username(trim(*name));
  c.password = std::move(*password);
  // Wiped for the same reason as in the move constructor: a moved-from string may still hold the
  // password.
  wipe(*password);
  if (c.username.empty() || c.password.empty()) {
    return fail(400, "credentials_required", "username and password are required");
  }
  return c;
}

std::expected<Registration, ApiFailure> read_register_request(const Json& body) {
  auto credentials = read_login_request(body);
  if (!credentials) return std::unexpected(credentials.error());
  auto display = text_field(body, "display_name", false);
  if (!display) return std::unexpected(display.error());
  auto invite = text_field(body, "invite_code", false);
  if (!invite) return std::unexpected(invite.error());
  // A reference into credentials, not a copy, so it must not be read after the move in the return
  // statement.
  const Credentials& c = *credentials;
  if (!is_valid_username(c.username)) {
    return fail(400, "invalid_username", "username must have 3-32 characters from a-z, 0-9, '.', '_', '-'");
  }
  if (c.password.size() < kMinPassword) return fail(400, "password_too_short", "password needs 6 characters");
  if (c.password.size() > kMaxPassword) return fail(400, "password_too_long", "password exceeds 128 bytes");
  auto display_name = display_name_or(*display, c.username);
  if (!display_name) return std::unexpected(display_name.error());
  return Registration{std::move(*credentials), std::move(*display_name), normalize_invite_code(*invite)};
}

std::expected<Redemption, ApiFailure> read_redeem_request(const Json& body) {
  auto code = text_field(body, "code", false);
  if (!code) return std::unexpected(code.error());
  auto display = text_field(body, "display_name", false);
  if (!display) return std::unexpected(display.error());
  Redemption r{normalize_invite_code(*code), {}};
  // Tested after normalisation, so a code that normalises to nothing counts as missing.
  // Registration has no such test, because there the invite is optional.
  if (r.code.empty()) return fail(400, "invite_code_required", "invite code is required");
  auto display_name = display_name_or(*display, "Gamer");
  if (!display_name) return std::unexpected(display_name.error());
  r.display_name = std::move(*display_name);
  return r;
}

}  // namespace velkar::backend
