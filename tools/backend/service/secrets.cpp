/*
 * Wraps libgcrypt for random hex, token digests and password hashes. A stored password hash
 * carries its own iteration count and salt, so checking one means splitting the text, deriving
 * again with those values and comparing the hex. Nothing here initialises the library on demand:
 * init_crypto has to succeed before the other calls.
 */
#include "service/secrets.hpp"

#include <gcrypt.h>
#include <string.h>

#include <charconv>
#include <optional>
#include <vector>

namespace velkar::backend {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string to_hex(const unsigned char* data, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

std::string pbkdf2_hex(std::string_view password, std::string_view salt, unsigned long iterations) {
  std::vector<unsigned char> key(kHashBytes);
  gcry_error_t err = gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256,
                                     salt.data(), salt.size(), iterations, key.size(), key.data());
  // An empty result signals a failed derivation; callers must not treat it as a hash.
  if (err) return {};
  std::string out = to_hex(key.data(), key.size());
  explicit_bzero(key.data(), key.size());
  return out;
}

// The views point into the text that was split, so that text must outlive this.
struct StoredHash {
  unsigned iterations = 0;
  std::string_view salt;
  std::string_view hash;
};

// Layout: pbkdf2-sha256$ITER$SALT$HASH
std::optional<StoredHash> split_stored_hash(std::string_view stored) {
  constexpr std::string_view prefix = "pbkdf2-sha256$";
  if (!stored.starts_with(prefix)) return std::nullopt;
  std::string_view rest = stored.substr(prefix.size());
  auto d1 = rest.find('$');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = rest.find('$', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  unsigned iterations = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + d1, iterations);
  // The number must fill the whole field, so "100x" is refused, and the upper bound keeps a stored
  // text from demanding endless work.
  if (ec != std::errc() || p != rest.data() + d1 || iterations == 0 || iterations > 10'000'000) return std::nullopt;
  return StoredHash{iterations, rest.substr(d1 + 1, d2 - d1 - 1), rest.substr(d2 + 1)};
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are collected without an early exit, so the time does not show where the first
  // mismatch lies. Only a length mismatch returns early.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool init_crypto() {
  // The version check also initialises the library, so it has to precede the control calls.
  if (!gcry_check_version(GCRYPT_VERSION)) return false;
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  return true;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  gcry_randomize(buf.data(), buf.size(), GCRY_STRONG_RANDOM);
  return to_hex(buf.data(), buf.size());
}

std::string new_bearer_token() { return "vkt_" + random_hex(32); }

// Unsalted on purpose of lookup: the same token gives the same digest each time, so a digest can
// be searched for.
std::string token_digest(std::string_view token) {
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, token.data(), token.size());
  return to_hex(digest, sizeof digest);
}

std::string hash_password(std::string_view password, unsigned iterations) {
  // The salt is used as its 32 hex characters, not decoded to 16 bytes; verify_password passes the
  // same characters back.
  std::string salt = random_hex(kSaltBytes);
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + salt + "$" + pbkdf2_hex(password, salt, iterations);
}

bool verify_password(std::string_view password, std::string_view stored) {
  auto parts = split_stored_hash(stored);
  if (!parts) return false;
  std::string actual = pbkdf2_hex(password, parts->salt, parts->iterations);
  // Without the emptiness test, a failed derivation would match a stored text whose hash part is
  // empty.
  bool ok = !actual.empty() && equal_constant_time(actual, parts->hash);
  wipe(actual);
  return ok;
}

unsigned password_hash_iterations(std::string_view stored) {
  auto parts = split_stored_hash(stored);
  return parts ? parts->iterations : 0;
}

PasswordCheck verify_password_at_cost(std::string_view password, std::string_view stored, unsigned cost) {
  PasswordCheck check{verify_password(password, stored), password_hash_iterations(stored)};
  // With a cost of 100000, a hash stored at 60000 gets 40000 idle iterations. A malformed text
  // counts as 0 and gets the full 100000. A dearer hash gets none, and its own count is reported.
  if (check.iterations < cost) {
    std::string idle = pbkdf2_hex("idle", "idle", cost - check.iterations);
    wipe(idle);
    check.iterations = cost;
  }
  return check;
}

void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace velkar::backend
