#pragma once
// What one HTTP exchange with the backend takes and gives back; shared by the
// platform transports and the API client.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velkar {

// How long one exchange may take in all, redirects included. The per-phase
// limits (resolve 4 s, connect 4 s, send 5 s, receive 5 s) add up to 18 s and
// only bound a phase without progress; a server that drips a byte now and then
// would hold the caller for ever without a whole-exchange limit. 30 s keeps
// every phase's own limit usable and leaves room to read a large body.
inline constexpr std::chrono::milliseconds kExchangeTimeLimit{30000};

struct HttpRequest {
  std::string base_url;               // as configured; parsed afresh by each call
  std::string method;                 // "GET" or "POST", passed through unchecked
  std::string path;                   // endpoint path beginning with "/"
  std::optional<std::string> token;   // absent or empty: no Authorization header
  std::optional<std::string> body;    // absent: no body and no Content-Type header
  std::chrono::milliseconds time_limit = kExchangeTimeLimit;  // the whole exchange
};

// Returned whenever a response arrived, whatever its status.
struct HttpResponse {
  std::uint32_t status = 0;  // 0 when the status could not be read
  std::string body;          // UTF-8, invalid sequences replaced by U+FFFD
  // Only for status 429: a plain, non-zero decimal Retry-After header.
  std::optional<std::uint32_t> retry_after_secs;
  // Only for a 3xx status: its Location header as sent (redirects.hpp follows it).
  std::optional<std::string> location;
};

}  // namespace velkar
