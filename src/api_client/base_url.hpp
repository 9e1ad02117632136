#pragma once
// The parts of an HTTP exchange that do not depend on the platform: reading the
// configured base URL, the request path and the request's header lines.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkar {

struct ParsedBaseUrl {
  bool secure = false;
  std::string host;
  std::uint16_t port = 0;
  std::string base_path;  // without trailing "/"; may be empty
};

// Trims Unicode white space, then reads scheme, authority and base path. Errors
// quote the trimmed URL.
std::expected<ParsedBaseUrl, std::string> parse_base_url(std::string_view base_url);

// Base path followed directly by the endpoint path.
std::string request_path(const ParsedBaseUrl& url, std::string_view endpoint_path);

// Header lines without line ends, in sending order: Accept, then Content-Type
// when a body is given (even an empty one), then Authorization for a non-empty token.
std::vector<std::string> request_header_lines(bool has_body, const std::optional<std::string>& token);
// The same lines each ended by CR LF, as one block.
std::string request_header_block(bool has_body, const std::optional<std::string>& token);

// The Retry-After rule: only for 429, a plain non-zero decimal number of seconds.
std::optional<std::uint32_t> retry_after_hint(std::uint32_t status, std::string_view header_value);

// Bytes as UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);

}  // namespace velkar
