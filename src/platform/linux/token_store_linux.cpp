#include "platform/os.hpp"

namespace velkar::os {

// Linux keeps the token as is in a 0600 file inside a 0700 directory, the norm
// for per-user credential files; a Windows-protected value read here is then
// just taken as a plain token.
std::expected<std::string, std::string> protect_token(std::string_view token) { return std::string(token); }

std::optional<std::string> unprotect_token(std::string_view) { return std::nullopt; }

}  // namespace velkar::os
