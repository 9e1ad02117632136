/*
 * Turns each backend operation into one HTTP request and its reply into a typed record or an
 * error. A method supplies path and body, send adds the base URL and, where asked, the token, and
 * the transport given at construction carries it out. Replies to login, registration and
 * redemption go through sign_in_result, which yields a structured ApiError; the other operations
 * that return a record go through session_result and yield plain text. Nothing is kept between
 * calls, so a token received from a sign-in reaches later requests only through a newly built
 * ApiClient.
 */
#include "api_client/api_client.hpp"

#include <fmt/format.h>

#include "api_client/request_body.hpp"
#include "util/display_text.hpp"

namespace velkar {
namespace {

// Shown in place of the transport's own error text, which sign_in_result drops.
constexpr std::string_view kSignInUnreachable =
    "ไม่สามารถเชื่อมต่อเซิร์ฟเวอร์ Velkar ได้ กรุณาตรวจสอบอินเทอร์เน็ตหรือเปิดเซิร์ฟเวอร์";
constexpr std::string_view kOrderUnreachable = "ไม่สามารถสร้าง QR PromptPay ได้ (ติดต่อเซิร์ฟเวอร์ไม่ได้)";
// Answers a 401 from start_session, whatever the reply body says.
constexpr std::string_view kSessionExpired = "เซสชันหมดอายุ กรุณาเข้าสู่ระบบใหม่อีกครั้ง";
// Answers a 402 from start_session, again without looking at the body.
constexpr std::string_view kNotEnoughCredit = "เครดิตชั่วโมงไม่พอ กรุณาเติมเครดิตผ่านเมนูเติมชั่วโมง";

std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::string http_failure(std::string_view operation, const HttpResponse& r) {
  // The body may be anything up to 2 MiB; a person reads the first lines.
  return fmt::format("{} failed (HTTP {}): {}", operation, r.status, cut_to_chars(r.body, kConsoleTextChars));
}

// Shared reply handling of login, register and redeem.
std::expected<RedeemResp, ApiError> sign_in_result(std::string_view what,
                                                   const std::expected<HttpResponse, std::string>& reply) {
  if (!reply) {
    // status keeps its default of 0, which tells the caller that no reply arrived at all.
    ApiError e;
    e.message = std::string(kSignInUnreachable);
    return std::unexpected(e);
  }
  // The Retry-After hint goes along because the body may carry no wait time of its own.
  if (reply->status != 200) return std::unexpected(to_api_error(reply->status, reply->body, reply->retry_after_secs));
  auto record = read_redeem_resp(reply->body);
  if (!record) {
    ApiError e;
    e.message = fmt::format("parse {} response: {}", what, record.error());
    // The backend accepted the request but its record could not be read. Status 200 on an error
    // marks exactly this case, apart from 0 for no reply and the real status of a refusal.
    e.status = 200;
    return std::unexpected(e);
  }
  return *record;
}

// Reply handling of the session operations: transport text unchanged, status 200
// read as the record, any other status through on_status.
template <class T, class Reader, class OnStatus>
std::expected<T, std::string> session_result(std::string_view what,
                                             const std::expected<HttpResponse, std::string>& reply,
                                             Reader&& read, OnStatus&& on_status) {
  if (!reply) return std::unexpected(reply.error());
  // Only 200 counts as success; a 201 or 204 would also go to on_status, so each on_status must
  // return a usable text for whatever other status arrives.
  if (reply->status != 200) return std::unexpected(on_status(*reply));
  auto record = read(reply->body);
  if (!record) return std::unexpected(fmt::format("parse {} response: {}", what, record.error()));
  return *record;
}

}  // namespace

// Both texts are copied, so the caller's views need not outlive the client. The transport must not
// be null, as send calls it without a check.
ApiClient::ApiClient(std::string_view base_url, std::string_view token, std::shared_ptr<const HttpTransport> transport)
    : base_url_(without_trailing_slashes(base_url)), token_(token), transport_(std::move(transport)) {}

// The one place where requests are built. The path must start with "/", because the base URL has
// lost its trailing slashes. Without with_token the request's token is left untouched, so the
// sign-in calls and the health check do not send a stored one.
std::expected<HttpResponse, std::string> ApiClient::send(std::string_view method, std::string_view path,
                                                         bool with_token, std::optional<std::string> body) const {
  HttpRequest request;
  request.base_url = base_url_;
  request.method = std::string(method);
  request.path = std::string(path);
  if (with_token) request.token = token_;
  request.body = std::move(body);
  return transport_->send(request);
}

// No token is sent, so the check also works before sign-in. A missing reply and any status but 200
// both give false.
bool ApiClient::health() const {
  auto reply = send("GET", "/v1/health", false, std::nullopt);
  return reply && reply->status == 200;
}

std::expected<RedeemResp, ApiError> ApiClient::login(std::string_view username, std::string_view password) const {
  return sign_in_result("login", send("POST", "/v1/auth/login", false, login_body(username, password)));
}

std::expected<RedeemResp, ApiError> ApiClient::register_account(std::string_view username, std::string_view password,
                                                                std::string_view invite_code) const {
  return sign_in_result("register",
                        send("POST", "/v1/auth/register", false, register_body(username, password, invite_code)));
}

std::expected<RedeemResp, ApiError> ApiClient::redeem(std::string_view code, std::string_view display_name) const {
  return sign_in_result("redeem", send("POST", "/v1/auth/redeem", false, redeem_body(code, display_name)));
}

// Sends an empty JSON object as the body. The token stays in this client afterwards, so the caller
// has to drop it.
void ApiClient::logout() const { (void)send("POST", "/v1/auth/logout", true, std::string("{}")); }

std::expected<BootstrapResponse, std::string> ApiClient::bootstrap() const {
  return session_result<BootstrapResponse>(
      "bootstrap", send("GET", "/v1/bootstrap", true, std::nullopt), read_bootstrap_response,
      [](const HttpResponse& r) {
        // The bare marker is returned, with no status or body added, so the caller can compare the
        // whole string. Other statuses become text such as "bootstrap failed (HTTP 500): ..." with
        // the start of the body.
        return r.status == 401 ? std::string(kUnauthorizedMarker) : http_failure("bootstrap", r);
      });
}

std::expected<StartSessionResp, std::string> ApiClient::start_session(std::string_view game_id,
                                                                      std::string_view region,
                                                                      std::string_view node_id,
                                                                      std::string_view client_public_key) const {
  return session_result<StartSessionResp>(
      "start_session",
      send("POST", "/v1/sessions/start", true, start_session_body(game_id, region, node_id, client_public_key)),
      read_start_session_resp, [](const HttpResponse& r) {
        if (r.status == 401) return std::string(kSessionExpired);
        if (r.status == 402) return std::string(kNotEnoughCredit);
        return http_failure("start_session", r);
      });
}

// An absent ping_ms is handed on as absent and not turned into 0. A 401 has no special text here
// and reads "heartbeat failed (HTTP 401): ...".
std::expected<HeartbeatResp, std::string> ApiClient::heartbeat(std::string_view session_id, std::uint64_t tx_bytes,
                                                               std::uint64_t rx_bytes,
                                                               std::optional<std::uint32_t> ping_ms,
                                                               float jitter_ms) const {
  return session_result<HeartbeatResp>(
      "heartbeat",
      send("POST", "/v1/sessions/heartbeat", true, heartbeat_body(session_id, tx_bytes, rx_bytes, ping_ms, jitter_ms)),
      read_heartbeat_resp, [](const HttpResponse& r) { return http_failure("heartbeat", r); });
}

std::expected<StopSessionResp, std::string> ApiClient::stop_session(std::string_view session_id,
                                                                    std::string_view reason, std::uint64_t tx_bytes,
                                                                    std::uint64_t rx_bytes) const {
  return session_result<StopSessionResp>(
      "stop_session",
      send("POST", "/v1/sessions/stop", true, stop_session_body(session_id, reason, tx_bytes, rx_bytes)),
      read_stop_session_resp, [](const HttpResponse& r) { return http_failure("stop_session", r); });
}

std::expected<TopupOrderResp, std::string> ApiClient::create_order(std::string_view pack_id) const {
  auto reply = send("POST", "/v1/billing/orders", true, create_order_body(pack_id));
  // Checked before session_result, which would otherwise pass the transport's raw error text on to
  // the user.
  if (!reply) return std::unexpected(std::string(kOrderUnreachable));
  return session_result<TopupOrderResp>("order", reply, read_topup_order_resp, [](const HttpResponse& r) {
    // The wait travels as a flag and a number, so a hint of 0 seconds stays distinct from no hint.
    return api_error_message(r.status, r.body, r.retry_after_secs.has_value(), r.retry_after_secs.value_or(0));
  });
}

}  // namespace velkar
