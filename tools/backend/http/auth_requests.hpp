#pragma once
// The bodies of sign-in, registration and redemption, read and checked in the
// order the client's error vocabulary expects.
#include <expected>
#include <string>

#include "http/api_failure.hpp"

namespace velkar::backend {

// Holds a password from a request; its bytes are wiped when it goes away.
struct Credentials {
  std::string username;  // normalised
  std::string password;
  Credentials() = default;
  Credentials(Credentials&& other) noexcept;
  Credentials& operator=(Credentials&&) = delete;
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  ~Credentials();
};

struct Registration {
  Credentials credentials;
  std::string display_name;  // cleaned; the user name when none was given
  std::string invite_code;   // normalised; empty when none
};

struct Redemption {
  std::string code;          // normalised
  std::string display_name;  // cleaned; "Gamer" when none was given
};

// Both present, else credentials_required.
std::expected<Credentials, ApiFailure> read_login_request(const Json& body);
std::expected<Registration, ApiFailure> read_register_request(const Json& body);
std::expected<Redemption, ApiFailure> read_redeem_request(const Json& body);

}  // namespace velkar::backend
