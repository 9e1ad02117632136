#pragma once
// The seam between the API operations and the network: ApiClient sends every
// request through an HttpTransport, so tests can hand it a fake.
#include <expected>
#include <memory>
#include <string>

#include "http/http_types.hpp"

namespace velkar {

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // One blocking exchange; a failure text when no response was received.
  // Implementations keep no state between calls and are safe to call concurrently.
  virtual std::expected<HttpResponse, std::string> send(const HttpRequest& request) const = 0;
};

// The platform's transport (WinHTTP / sockets with http-parser); stateless, shared freely.
std::shared_ptr<const HttpTransport> system_http_transport();

}  // namespace velkar
