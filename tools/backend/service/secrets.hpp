#pragma once
// Random identifiers, bearer tokens and password hashes (libgcrypt). Tokens are
// kept only as digests; passwords only as salted PBKDF2-HMAC-SHA256.
#include <cstddef>
#include <string>
#include <string_view>

namespace velkar::backend {

// Initialises libgcrypt once per process; call before any other function here.
bool init_crypto();

std::string random_hex(std::size_t bytes);
std::string new_bearer_token();
std::string token_digest(std::string_view token);

inline constexpr unsigned kDefaultPasswordIterations = 100'000;

std::string hash_password(std::string_view password, unsigned iterations);
// Constant-time check against a stored "pbkdf2-sha256$iter$salt$hash" text.
bool verify_password(std::string_view password, std::string_view stored);
// The iteration count of a stored hash; 0 when the text is no such hash.
unsigned password_hash_iterations(std::string_view stored);
struct PasswordCheck {
  bool ok = false;
  unsigned iterations = 0;  // PBKDF2 iterations the check spent
};
// verify_password, topped up with idle iterations to at least `cost` in all,
// so a sign-in takes as long for an account hashed more cheaply as for any other.
PasswordCheck verify_password_at_cost(std::string_view password, std::string_view stored, unsigned cost);

// Overwrites the text's bytes before it is released.
void wipe(std::string& secret);

}  // namespace velkar::backend
