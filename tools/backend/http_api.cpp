/*
 * Binds the REST paths to calls on the service and turns each result into a JSON response. Routes
 * that need a body go through with_body, which parses it before the service is called; logout and
 * bootstrap work from the bearer token alone. Results leave through reply, which sets the status
 * and hides the text of internal errors. Failures raised by the library or by an exception get
 * their JSON from the handlers installed at the end.
 */
#include "http_api.hpp"

#include <httplib.h>

#include "backend_log.hpp"
#include "clock.hpp"
#include "service.hpp"

namespace velkar::backend {
namespace {

// 65536 bytes. The library answers a larger body with 413, which the error handler names
// payload_too_large.
constexpr std::size_t kMaxBody = 64 * 1024;

// Compact output. The replace handler puts U+FFFD in place of invalid UTF-8, where the default
// handler would throw while the reply is being built.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void reply(httplib::Response& res, const ApiResult& result) {
  if (result) {
    res.status = 200;
    res.set_content(dump(*result), "application/json");
    return;
  }
  const ApiFailure& f = result.error();
  // Logged before the message is replaced below, so the log keeps the full text. A 503 is logged
  // too, but its message still reaches the client; a 500 shows "internal error" instead.
  if (f.status >= 500) log_line("request failed: " + f.code + ": " + f.message);
  res.status = f.status;
  if (f.retry_after_secs) res.set_header("Retry-After", std::to_string(*f.retry_after_secs));
  // Internal details stay in the log.
  ApiFailure shown = f;
  if (f.status == 500) shown.message = "internal error";
  res.set_content(dump(failure_body(shown)), "application/json");
}

// "Bearer abc" gives "abc". A missing header and another scheme both give an empty text, so the
// service is called with an empty token and decides the outcome.
std::string bearer_token(const httplib::Request& req) {
  std::string header = req.get_header_value("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (!header.starts_with(prefix)) return {};
  return header.substr(prefix.size());
}

std::expected<Json, ApiFailure> body_object(const httplib::Request& req) {
  auto doc = parse_strict_json_object(req.body);
  if (!doc) return fail(400, "invalid_json", "request body must be one JSON object: " + doc.error());
  return *doc;
}

using BodyHandler = std::function<ApiResult(const Json&, const httplib::Request&)>;

// The handler is moved into the returned lambda because the server keeps that lambda long after
// this call ends. A body that does not parse is answered here, so handlers see JSON objects and
// need not check for that themselves.
httplib::Server::Handler with_body(BodyHandler handler) {
  return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    if (!body) {
      reply(res, std::unexpected(body.error()));
      return;
    }
    reply(res, handler(*body, req));
  };
}

}  // namespace

// The routes hold service by reference and manual_clock by pointer, so both must outlive the
// server.
void install_routes(httplib::Server& server, Service& service, ManualClock* manual_clock) {
  server.set_payload_max_length(kMaxBody);
  server.Get("/v1/health", [](const httplib::Request&, httplib::Response& res) {
    reply(res, Json{{"ok", true}, {"service", "velkar-backend"}});
  });
  server.Post("/v1/auth/login", with_body([&service](const Json& b, const httplib::Request& req) {
                return service.login(b, req.remote_addr);
              }));
  server.Post("/v1/auth/register", with_body([&service](const Json& b, const httplib::Request& req) {
                return service.register_account(b, req.remote_addr);
              }));
  server.Post("/v1/auth/redeem", with_body([&service](const Json& b, const httplib::Request& req) {
                return service.redeem(b, req.remote_addr, bearer_token(req));
              }));
  server.Post("/v1/auth/logout", [&service](const httplib::Request& req, httplib::Response& res) {
    reply(res, service.logout(bearer_token(req)));
  });
  server.Get("/v1/bootstrap", [&service](const httplib::Request& req, httplib::Response& res) {
    reply(res, service.bootstrap(bearer_token(req)));
  });
  server.Post("/v1/sessions/start", with_body([&service](const Json& b, const httplib::Request& req) {
                return service.start_session(b, bearer_token(req));
              }));
  server.Post("/v1/sessions/heartbeat", with_body([&service](const Json& b, const httplib::Request& req) {
                return service.heartbeat(b, bearer_token(req));
              }));
  server.Post("/v1/sessions/stop", with_body([&service](const Json& b, const httplib::Request& req) {
                return service.stop_session(b, bearer_token(req));
              }));
  server.Post("/v1/billing/orders", with_body([&service](const Json& b, const httplib::Request& req) {
                return service.create_order(b, bearer_token(req));
              }));
  if (manual_clock) {
    server.Post("/v1/test/clock", with_body([&service, manual_clock](const Json& b, const httplib::Request&) -> ApiResult {
                  auto it = b.find("advance_secs");
                  // The type is tested before get, which would throw on a string and turn a bad
                  // request into a 500.
                  if (it == b.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) {
                    return fail(400, "invalid_request", "advance_secs must be a non-negative integer");
                  }
                  // Seconds become milliseconds: 90 advances the clock by 90000. The sweep then
                  // runs under the new time, before the reply goes out.
                  manual_clock->advance_ms(it->get<std::int64_t>() * 1000);
                  service.sweep();
                  return Json{{"now_ms", manual_clock->now_ms()}};
                }));
  }
  // A known path with the wrong method says so instead of "not found".
  auto wrong_method = [](const httplib::Request&, httplib::Response& res) {
    reply(res, fail(405, "method_not_allowed", "wrong method for this path"));
  };
  // These paths repeat the POST routes above by hand. A new route needs its path here as well, or
  // a GET on it falls through to the library's 404.
  for (const char* path : {"/v1/auth/login", "/v1/auth/register", "/v1/auth/redeem", "/v1/auth/logout",
                           "/v1/sessions/start", "/v1/sessions/heartbeat", "/v1/sessions/stop",
                           "/v1/billing/orders"}) {
    server.Get(path, wrong_method);
  }
  server.Post("/v1/health", wrong_method);
  server.Post("/v1/bootstrap", wrong_method);
  // Statuses produced by the library itself (unknown path, body too large) get a JSON body too.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // The library calls this for handler replies with an error status too. A body that is already
    // there came from reply or the exception handler and must stay as it is.
    if (!res.body.empty()) return;
    std::string code = res.status == 404 ? "not_found" : res.status == 413 ? "payload_too_large" : "bad_request";
    res.set_content(dump(Json{{"error", code}, {"message", "HTTP " + std::to_string(res.status)}}),
                    "application/json");
  });
  // The client gets a fixed text, with nothing taken from the exception.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(dump(Json{{"error", "internal_error"}, {"message", "internal error"}}), "application/json");
  });
  // Method, path, status and address only: bodies and headers carry secrets.
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    log_line(req.method + " " + req.path + " " + std::to_string(res.status) + " from " + req.remote_addr);
  });
}

}  // namespace velkar::backend
