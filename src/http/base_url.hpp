#pragma once
// The configured backend base URL as both transports read it, and the request
// path built on it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velkar {

struct ParsedBaseUrl {
  bool secure = false;
  std::string host;
  std::uint16_t port = 0;
  std::string base_path;  // without trailing "/"; may be empty
};

// Trims Unicode white space, then reads scheme, authority and base path. Errors
// quote the trimmed URL: the scheme, "invalid port", "empty host", then "invalid
// host" (only ASCII letters, digits, '-', '.', '_', or an IPv6 literal in
// brackets) and "invalid path" ('?', '#', blanks and control characters).
std::expected<ParsedBaseUrl, std::string> parse_base_url(std::string_view base_url);

// Base path followed directly by the endpoint path.
std::string request_path(const ParsedBaseUrl& url, std::string_view endpoint_path);

}  // namespace velkar
