#pragma once
// The header rules both transports follow: what a request sends, and which
// Retry-After values a response may carry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkar {

// Header lines without line ends, in sending order: Accept, then Content-Type
// when a body is given (even an empty one), then Authorization for a non-empty token.
std::vector<std::string> request_header_lines(bool has_body, const std::optional<std::string>& token);
// The same lines each ended by CR LF, as one block.
std::string request_header_block(bool has_body, const std::optional<std::string>& token);

// The Retry-After rule: only for 429, a plain non-zero decimal number of seconds.
std::optional<std::uint32_t> retry_after_hint(std::uint32_t status, std::string_view header_value);

}  // namespace velkar
