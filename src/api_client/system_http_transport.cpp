#include "api_client/http_transport.hpp"

#include "http/redirects.hpp"
#include "platform/http.hpp"

namespace velkar {
namespace {

class SystemHttpTransport final : public HttpTransport {
 public:
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const override {
    return exchange_following_redirects(request, os::http_request);
  }
};

}  // namespace

std::shared_ptr<const HttpTransport> system_http_transport() {
  // Immutable and stateless, so one instance serves every client.
  static const auto transport = std::make_shared<const SystemHttpTransport>();
  return transport;
}

}  // namespace velkar
