#pragma once
// Redirects, followed the same way on both builds: the transports only report
// a 3xx with its Location (WinHTTP would follow by its own rules), and this
// follows it.
//
// At most kRedirectLimit redirects; never from https to http; the bearer token
// goes only to the origin (scheme, host and port) it was configured for, and a
// request body never goes to another origin (such a redirect is refused). 303
// (and 301 or 302 after a POST) continue as a GET without body, 307 and 308
// repeat the request. A 3xx without a Location, or of another kind, is the
// answer as it is. The request's time limit covers all hops together.
#include <expected>
#include <functional>
#include <string>

#include "http/http_types.hpp"

namespace velkar {

inline constexpr int kRedirectLimit = 5;

// One exchange as a transport makes it.
using HttpExchange = std::function<std::expected<HttpResponse, std::string>(const HttpRequest&)>;

// A refused or unusable redirect fails with "request to {base URL}{path} failed:
// {why}", naming the first request.
std::expected<HttpResponse, std::string> exchange_following_redirects(const HttpRequest& request,
                                                                      const HttpExchange& exchange);

}  // namespace velkar
