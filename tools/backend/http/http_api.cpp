/*
 * Turns a table of method, path and operation into the single handler the HTTP server calls. A
 * request is matched on its exact path, then on its method; the operation found returns a JSON
 * value or a failure, and api_reply or failure_reply makes the HttpReply from it. Operations that
 * take a body are wrapped by with_body, so they run only on a parsed JSON object. The operations
 * hold the service by reference and the clock by pointer, so both must outlive the handler.
 */
#include "http/http_api.hpp"

#include <memory>
#include <string_view>
#include <vector>

#include "http/api_reply.hpp"
#include "common/clock.hpp"
#include "http/request_body.hpp"
#include "service/service.hpp"

namespace velkar::backend {
namespace {

using Operation = std::function<ApiResult(const HttpRequest&)>;
using BodyOperation = std::function<ApiResult(const Json&, const HttpRequest&)>;

struct Route {
  std::string_view method;
  std::string_view path;
  Operation run;
};

// Gives what follows the prefix, so "Bearer abc" yields "abc". An absent header and another scheme
// both yield an empty string, which is passed on to the service like a token.
std::string bearer_token(const HttpRequest& req) {
  constexpr std::string_view prefix = "Bearer ";
  if (!req.authorization.starts_with(prefix)) return {};
  return req.authorization.substr(prefix.size());
}

// Puts body parsing in front of an operation. A body that cannot be read returns its failure here
// and the operation is not called; the Json it receives lives only for that call.
Operation with_body(BodyOperation operation) {
  return [operation = std::move(operation)](const HttpRequest& req) -> ApiResult {
    auto body = read_body_object(req.body);
    if (!body) return std::unexpected(body.error());
    return operation(*body, req);
  };
}

ApiResult advance_clock(Service& service, ManualClock& clock, const Json& body) {
  auto it = body.find("advance_secs");
  // The type is tested before the value is read: a missing key, "5", 1.5 and -1 are all refused,
  // while 0 is accepted.
  if (it == body.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) {
    return fail(400, "invalid_request", "advance_secs must be a non-negative integer");
  }
  clock.advance_ms(it->get<std::int64_t>() * 1000);
  // Comes after the clock has moved, so the sweep runs at the new time before the reply reports
  // it.
  service.sweep();
  return Json{{"now_ms", clock.now_ms()}};
}

std::vector<Route> route_table(Service& s, ManualClock* clock) {
  std::vector<Route> routes = {
      {"GET", "/v1/health", [&s](const HttpRequest&) -> ApiResult {
         // A service whose store refuses writes can neither sign in nor bill.
         if (!s.store_writable()) return fail(503, "store_unavailable", "the store cannot be written");
         return Json{{"ok", true}, {"service", "velkar-backend"}};
       }},
      {"POST", "/v1/auth/login", with_body([&s](const Json& b, const HttpRequest& r) {
         return s.login(b, r.client_address);
       })},
      {"POST", "/v1/auth/register", with_body([&s](const Json& b, const HttpRequest& r) {
         return s.register_account(b, r.client_address);
       })},
      {"POST", "/v1/auth/redeem", with_body([&s](const Json& b, const HttpRequest& r) {
         return s.redeem(b, r.client_address, bearer_token(r));
       })},
      {"POST", "/v1/auth/logout", [&s](const HttpRequest& r) { return s.logout(bearer_token(r)); }},
      {"GET", "/v1/bootstrap", [&s](const HttpRequest& r) { return s.bootstrap(bearer_token(r)); }},
      {"POST", "/v1/sessions/start", with_body([&s](const Json& b, const HttpRequest& r) {
         return s.start_session(b, bearer_token(r));
       })},
      {"POST", "/v1/sessions/heartbeat", with_body([&s](const Json& b, const HttpRequest& r) {
         return s.heartbeat(b, bearer_token(r));
       })},
      {"POST", "/v1/sessions/stop", with_body([&s](const Json& b, const HttpRequest& r) {
         return s.stop_session(b, bearer_token(r));
       })},
      {"POST", "/v1/billing/orders", with_body([&s](const Json& b, const HttpRequest& r) {
         return s.create_order(b, bearer_token(r));
       })},
  };
  // Without a manual clock the path is not in the table at all, so asking for it gives 404.
  if (clock) {
    routes.push_back({"POST", "/v1/test/clock", with_body([&s, clock](const Json& b, const HttpRequest&) {
                        return advance_clock(s, *clock, b);
                      })});
  }
  return routes;
}

// HEAD is GET without the body (the server drops it).
bool method_matches(std::string_view route_method, std::string_view asked) {
  return route_method == asked || (route_method == "GET" && asked == "HEAD");
}

HttpReply route(const std::vector<Route>& routes, const HttpRequest& req) {
  const Route* known_path = nullptr;
  for (const Route& r : routes) {
    if (r.path != req.path) continue;
    if (method_matches(r.method, req.method)) return api_reply(r.run(req));
    // The path exists but under another method; the search goes on, as a later row could still
    // match both. This pointer is what separates 405 from 404.
    known_path = &r;
  }
  if (!known_path) return failure_reply({404, "not_found", "no such path", std::nullopt});
  HttpReply reply = failure_reply({405, "method_not_allowed", "wrong method for this path", std::nullopt});
  std::string allow(known_path->method);
  // Mirrors method_matches: DELETE on /v1/health answers 405 with "Allow: GET, HEAD".
  if (allow == "GET") allow += ", HEAD";
  reply.headers.emplace_back("Allow", allow);
  return reply;
}

}  // namespace

RequestHandler api_routes(Service& service, ManualClock* manual_clock) {
  // Copies of the handler share this one table. It is const, as several workers may route through
  // it at once.
  auto routes = std::make_shared<const std::vector<Route>>(route_table(service, manual_clock));
  return [routes](const HttpRequest& req) { return route(*routes, req); };
}

}  // namespace velkar::backend
