/*
 * Runs an exchange and, while the answer is a redirect with a Location, works out the next target
 * and repeats the exchange with an adjusted copy of the request. That copy lives across all hops,
 * so a body or token once dropped stays dropped. The configured origin is kept apart from the
 * current target: the former decides what may be sent, the latter is the base for relative
 * locations and for the https to http test.
 */
#include "http/redirects.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "http/base_url.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

// Where a request goes: scheme, host and port, and the path with its query.
struct Target {
  ParsedBaseUrl origin;
  // On the first hop this already includes origin.base_path. origin_text leaves base_path out, as
  // the next exchange would otherwise add it a second time.
  std::string path;
};

bool is_redirect(std::uint32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Blanks or control characters would end or split the request line.
bool is_clean(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// Scheme, host and port: what the configured URL was trusted for.
bool same_origin(const ParsedBaseUrl& a, const ParsedBaseUrl& b) {
  // parse_base_url fills in the default port, so an https URL without a port equals one that names
  // 443.
  return a.secure == b.secure && a.port == b.port && ascii_iequals(a.host, b.host);
}

std::string origin_text(const ParsedBaseUrl& origin) {
  return fmt::format("{}://{}:{}", origin.secure ? "https" : "http", origin.host, origin.port);
}

// "scheme://authority[/path][?query]", with the scheme already taken off.
std::optional<Target> absolute_target(bool secure, std::string_view rest) {
  const std::size_t end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, end);
  std::string path = "/";
  if (end != std::string_view::npos) {
    // A query straight after the authority gets the root path: h?x=1 yields /?x=1.
    path = rest[end] == '?' ? path + std::string(rest.substr(end)) : std::string(rest.substr(end));
  }
  auto origin = parse_base_url(fmt::format("{}://{}", secure ? "https" : "http", authority));
  if (!origin) return std::nullopt;
  return Target{std::move(*origin), std::move(path)};
}

std::optional<Target> resolve(const Target& from, std::string_view location) {
  location = location.substr(0, location.find('#'));
  if (location.empty() || !is_clean(location)) return std::nullopt;
  if (location.starts_with("https://")) return absolute_target(true, location.substr(8));
  if (location.starts_with("http://")) return absolute_target(false, location.substr(7));
  if (location.starts_with("//")) return absolute_target(from.origin.secure, location.substr(2));
  // npos is the largest value, so mailto:x is refused with its colon at 6 and no slash, while
  // a/b:c has its slash first and counts as a relative path.
  if (location.find(':') < location.find_first_of("/?")) return std::nullopt;  // another scheme
  Target to{from.origin, {}};
  if (location.starts_with('/')) {
    to.path = std::string(location);
  } else {
    // The path is kept up to its last slash: from /api/login?x=1, the location next leads to
    // /api/next. The query is cut first because it may hold slashes itself.
    const std::string_view from_path = std::string_view(from.path).substr(0, from.path.find('?'));
    to.path = std::string(from_path.substr(0, from_path.rfind('/') + 1)) + std::string(location);
  }
  return to;
}

}  // namespace

std::expected<HttpResponse, std::string> exchange_following_redirects(const HttpRequest& request,
                                                                      const HttpExchange& exchange) {
  auto failed = [&](std::string_view why) {
    return std::unexpected(fmt::format("request to {}{} failed: {}", request.base_url, request.path, why));
  };
  auto first = parse_base_url(request.base_url);
  if (!first) return std::unexpected(first.error());
  const ParsedBaseUrl configured = *first;
  Target at{*first, request_path(*first, request.path)};
  HttpRequest hop = request;
  const auto started = std::chrono::steady_clock::now();
  for (int redirects = 0;; ++redirects) {
    auto response = exchange(hop);
    if (!response || !is_redirect(response->status) || !response->location) return response;
    // Five redirects are followed, so at most six exchanges run; a sixth redirect fails.
    if (redirects == kRedirectLimit) return failed(fmt::format("more than {} redirects", kRedirectLimit));
    auto next = resolve(at, *response->location);
    if (!next) return failed(fmt::format("unusable redirect location '{}'", *response->location));
    if (at.origin.secure && !next->origin.secure) {
      return failed(fmt::format("redirect from https to http refused ({})", *response->location));
    }
    const bool as_get = response->status == 303 || ((response->status == 301 || response->status == 302) &&
                                                    ascii_iequals(hop.method, "POST"));
    // Has to come before the origin test below: a POST answered with 303 has lost its body by then
    // and may go on to another origin as a GET.
    if (as_get) {
      hop.method = "GET";
      hop.body.reset();
    }
    // Request bodies carry passwords, invite codes and session ids: they go
    // only where the configured URL points.
    if (hop.body && !same_origin(next->origin, configured)) {
      return failed(fmt::format("redirect to another origin with the request body refused ({})",
                                *response->location));
    }
    // Another origin never sees the token, also when a later redirect leads back.
    if (!same_origin(next->origin, configured)) hop.token.reset();
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Refusing an equal value too keeps the remainder above zero: of 30000 ms, 12000 spent leave
    // 18000 for the next hop.
    if (spent >= request.time_limit) return failed(fmt::format("timed out after {} ms", request.time_limit.count()));
    hop.time_limit = request.time_limit - spent;
    at = std::move(*next);
    hop.base_url = origin_text(at.origin);
    hop.path = at.path;
  }
}

}  // namespace velkar
