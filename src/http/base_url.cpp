#include "http/base_url.hpp"

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace velkar {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A DNS name or IPv4 address in ASCII (letters, digits, '-', '.', '_'), or an
// IPv6 literal in brackets. Anything else ('@', '#', '?', '%', blanks, non-ASCII)
// the two transports would read differently: a URL parser takes "a@b" as user a at
// host b, and "a#b" as host a with a fragment.
bool is_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string_view inside = host.substr(1, host.size() - 2);
    return !inside.empty() && inside.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  }
  for (const char c : host) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// The base path goes into the request line as it is: a '?' or '#' would turn
// the endpoint path into a query or a fragment, a blank would end the target.
bool is_base_path(std::string_view path) {
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '?' || c == '#' || c == ' ' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::expected<ParsedBaseUrl, std::string> parse_base_url(std::string_view base_url) {
  const std::string_view url = trim_unicode_space(base_url);
  ParsedBaseUrl out;
  std::string_view rest;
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
    std::string_view path = rest.substr(slash);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    out.base_path = std::string(path);
  }

  std::string_view host = authority;
  const std::size_t bracket = authority.starts_with('[') ? authority.find(']') : std::string_view::npos;
  const std::size_t port_search_from = bracket == std::string_view::npos ? 0 : bracket;
  if (std::size_t colon = authority.rfind(':');
      colon != std::string_view::npos && colon >= port_search_from) {
    auto port = parse_unsigned(authority.substr(colon + 1), 65535);
    if (!port) return std::unexpected(fmt::format("invalid port in URL '{}'", url));
    out.port = static_cast<std::uint16_t>(*port);
    host = authority.substr(0, colon);
  }
  if (host.empty()) return std::unexpected(fmt::format("empty host in URL '{}'", url));
  if (!is_host(host)) return std::unexpected(fmt::format("invalid host in URL '{}'", url));
  if (!is_base_path(out.base_path)) return std::unexpected(fmt::format("invalid path in URL '{}'", url));
  out.host = std::string(host);
  return out;
}

std::string request_path(const ParsedBaseUrl& url, std::string_view endpoint_path) {
  return url.base_path + std::string(endpoint_path);
}

}  // namespace velkar
