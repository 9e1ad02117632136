#pragma once
// A relay node's secret: issued by "admin register-agent", kept by the backend
// only as a digest, and by the node's agent in a file that only its owner can read.
#include <expected>
#include <string>
#include <string_view>

namespace velkar::backend {

// "vkr_" and 64 hex digits.
std::string new_agent_secret();
bool is_agent_secret(std::string_view text);

// Reads the secret from a regular file owned by this process's user that no
// group or other user may read or write; a line feed after it is allowed.
std::expected<std::string, std::string> read_agent_secret(const std::string& path);

// Equal texts in a time that depends on the length alone.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace velkar::backend
