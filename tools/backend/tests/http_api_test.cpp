// Which method of which path reaches the service, and what the others answer.
#include <gtest/gtest.h>

#include "http/http_api.hpp"
#include "service_fixture.hpp"

namespace velkar::backend {
namespace {

using namespace velkar::backend::testing;

// Returns an empty string when the header is absent, so an empty allow value in the table below
// means that no Allow header is expected. Names are compared exactly, including case.
std::string header_of(const HttpReply& reply, const std::string& name) {
  for (const auto& [n, v] : reply.headers) {
    if (n == name) return v;
  }
  return "";
}

Json body_of(const HttpReply& reply) { return Json::parse(reply.body); }

class HttpApi : public ::testing::Test {
 protected:
  // The service is built from the store, clock and relay, so it is declared after them; members
  // are destroyed in reverse, and it goes first.
  TestStore store{StoreKind::sqlite};
  ManualClock clock{1'000'000'000};
  RecordingRelay relay;
  std::unique_ptr<Service> service =
      make_service(store, clock, ServiceConfig{.password_iterations = 1000}, relay.factory());

  // The path goes to the routes exactly as written, with no decoding on the way, which is what the
  // %68ealth case relies on.
  static HttpReply call(RequestHandler& routes, std::string method, std::string path, std::string body = "") {
    return routes(HttpRequest{std::move(method), std::move(path), "", std::move(body), "127.0.0.1"});
  }
};

TEST_F(HttpApi, WrongMethodsAreRefusedWithTheAllowedOne) {
  // Passing no manual clock is what leaves the test clock path unrouted, so it answers 404 and not
  // 405.
  RequestHandler routes = api_routes(*service, nullptr);
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* allow;
  };
  const Case cases[] = {
      {"GET", "/v1/health", 200, ""},
      {"HEAD", "/v1/health", 200, ""},
      {"POST", "/v1/health", 405, "GET, HEAD"},
      {"PUT", "/v1/bootstrap", 405, "GET, HEAD"},
      {"DELETE", "/v1/sessions/start", 405, "POST"},
      {"PATCH", "/v1/auth/login", 405, "POST"},
      {"OPTIONS", "/v1/billing/orders", 405, "POST"},
      {"GET", "/v1/auth/logout", 405, "POST"},
      {"HEAD", "/v1/sessions/stop", 405, "POST"},
      {"GET", "/v1/nope", 404, ""},
      {"GET", "/v1/health/", 404, ""},
      {"GET", "/v1/%68ealth", 404, ""},
      {"GET", "/v1/test/clock", 404, ""},  // exists only with the manual clock
  };
  for (const Case& c : cases) {
    HttpReply reply = call(routes, c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(header_of(reply, "Allow"), c.allow) << c.method << " " << c.path;
    // Successful replies carry no error code, so their body is not looked at.
    const char* code = c.status == 405 ? "method_not_allowed" : c.status == 404 ? "not_found" : nullptr;
    if (code) {
      EXPECT_EQ(body_of(reply)["error"], code) << c.method << " " << c.path;
    }
  }
}

TEST_F(HttpApi, TestClockOnlyWithTheManualClock) {
  RequestHandler routes = api_routes(*service, &clock);
  HttpReply moved = call(routes, "POST", "/v1/test/clock", R"({"advance_secs":5})");
  EXPECT_EQ(moved.status, 200);
  // Five seconds are 5000 ms on top of the fixture's start of 1'000'000'000.
  EXPECT_EQ(clock.now_ms(), 1'000'005'000);
  HttpReply wrong = call(routes, "GET", "/v1/test/clock");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(header_of(wrong, "Allow"), "POST");
}

}  // namespace
}  // namespace velkar::backend
