#include "http/base_url.hpp"

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace velkar {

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
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    auto port = parse_unsigned(authority.substr(colon + 1), 65535);
    if (!port) return std::unexpected(fmt::format("invalid port in URL '{}'", url));
    out.port = static_cast<std::uint16_t>(*port);
    host = authority.substr(0, colon);
  }
  if (host.empty()) return std::unexpected(fmt::format("empty host in URL '{}'", url));
  out.host = std::string(host);
  return out;
}

std::string request_path(const ParsedBaseUrl& url, std::string_view endpoint_path) {
  return url.base_path + std::string(endpoint_path);
}

}  // namespace velkar
