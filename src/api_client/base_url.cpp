/*
 * Splits a configured base URL into scheme, host, port and base path, and builds the path and
 * header lines of a request. It also reads the wait hint of a 429 reply and turns arbitrary bytes
 * into valid UTF-8. The functions share no state and can be called in any order; the one link is
 * that request_path relies on the base path as parse_base_url leaves it, without a trailing slash.
 */
#include "api_client/base_url.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace velkar {
namespace {

// Length of the Unicode White_Space character at the start of text, else 0.
std::size_t white_space_prefix(std::string_view t) {
  if (t.empty()) return 0;
  auto c = static_cast<unsigned char>(t[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Reading past the end gives 0, which matches none of the bytes tested below, so a sequence cut
  // short counts as no white space.
  auto at = [&](std::size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0u; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80) {
    unsigned d = at(2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the White_Space character ending text, else 0.
std::size_t white_space_suffix(std::string_view t) {
  // Tries the last one, two and three bytes and accepts a tail only when a single white space
  // character fills it exactly. For a text ending in E2 80 83, the tails 83 and 80 83 give 0 and
  // the three-byte tail gives 3.
  for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    std::string_view tail = t.substr(t.size() - n);
    if (white_space_prefix(tail) == n) return n;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view t) {
  while (std::size_t n = white_space_prefix(t)) t.remove_prefix(n);
  while (std::size_t n = white_space_suffix(t)) t.remove_suffix(n);
  return t;
}

}  // namespace

std::expected<ParsedBaseUrl, std::string> parse_base_url(std::string_view base_url) {
  const std::string_view url = trim_unicode(base_url);
  ParsedBaseUrl out;
  std::string_view rest;
  // The match is exact, so a scheme in capitals ends in the error below.
  if (url.starts_with("https://")) {
    out.secure = true;
    out.port = 443;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    out.port = 80;
    rest = url.substr(7);
  } else {
    return std::unexpected(fmt::format("URL must start with http:// or https:// (got '{}')", url));
  }

  std::string_view authority = rest;
  if (std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    // Trailing slashes go, however many: "/api//" is stored as "/api" and a lone "/" as an empty
    // path.
    std::string_view path = rest.substr(slash);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    out.base_path = std::string(path);
  }

  std::string_view host = authority;
  // The last colon parts host from port: "h:8443" gives host "h" and port 8443. Without a colon
  // the scheme's default port stays.
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    auto port = parse_unsigned(authority.substr(colon + 1), 65535);
    if (!port) return std::unexpected(fmt::format("invalid port in URL '{}'", url));
    out.port = static_cast<std::uint16_t>(*port);
    host = authority.substr(0, colon);
  }
  // Tested after the port is cut off, so ":8080" is refused as well as an empty authority.
  if (host.empty()) return std::unexpected(fmt::format("empty host in URL '{}'", url));
  out.host = std::string(host);
  return out;
}

// No slash is added between the parts, so endpoint_path must bring its own: "/api" and "/x" give
// "/api/x".
std::string request_path(const ParsedBaseUrl& url, std::string_view endpoint_path) {
  return url.base_path + std::string(endpoint_path);
}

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
  // Ten digits are enough for the largest 32-bit value, 4294967295, and cannot overflow the 64-bit
  // sum. Longer text gives no hint, even when it is only padded with zeros.
  if (v.empty() || v.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n == 0 || n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::string repair_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Stays 0 for bytes that cannot start a sequence (80 to C1, F5 to FF); each of those becomes
    // one replacement. The narrowed second-byte ranges shut out overlong forms after E0 and F0,
    // and values above U+10FFFF after F4.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // Take the longest valid prefix; whatever breaks it starts the next round,
    // so each maximal invalid subpart becomes one U+FFFD.
    std::size_t got = 0;
    while (got < need && i + 1 + got < s.size()) {
      unsigned char b = byte(i + 1 + got);
      unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++got;
    }
    if (need != 0 && got == need) {
      out.append(s.substr(i, need + 1));
    } else {
      out += kReplacement;
    }
    // Steps over the lead byte and the accepted bytes, but not the one that broke the sequence.
    // For E2 82 41, got is 1, one replacement is written, i moves by 2 and 41 is then copied as
    // "A".
    i += 1 + got;
  }
  return out;
}

}  // namespace velkar
