/*
 * Builds the request headers, as lines or as one block made from those lines, and reads the
 * Retry-After value of a response.
 */
#include "http/headers.hpp"

#include "util/text.hpp"

namespace velkar {

std::vector<std::string> request_header_lines(bool has_body, const std::optional<std::string>& token) {
  std::vector<std::string> lines{"Accept: application/json"};
  if (has_body) lines.emplace_back("Content-Type: application/json");
  if (token && !token->empty()) lines.push_back("Authorization: Bearer " + *token);
  return lines;
}

std::string request_header_block(bool has_body, const std::optional<std::string>& token) {
  std::string block;
  for (const std::string& line : request_header_lines(has_body, token)) block += line + "\r\n";
  return block;
}

std::optional<std::uint32_t> retry_after_hint(std::uint32_t status, std::string_view header_value) {
  if (status != 429) return std::nullopt;
  std::string_view v = trim(header_value);
  // Ten digits are the width of 4294967295, the largest result, and cannot overflow the 64-bit
  // sum. 9999999999 gets through the loop and is refused by the range test after it.
  if (v.empty() || v.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n == 0 || n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace velkar
