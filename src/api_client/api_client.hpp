#pragma once
// The backend's REST operations. An ApiClient is a small value made afresh for
// each task from the settings; every operation is one blocking request, keeps
// no state and never retries, so clients may be used from any thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/api_error.hpp"
#include "api_client/api_records.hpp"
#include "api_client/http_transport.hpp"
#include "http/http_types.hpp"

namespace velkar {

// Marker returned by bootstrap for status 401; recognised by the caller, never shown.
inline constexpr std::string_view kUnauthorizedMarker = "UNAUTHORIZED_401";
inline constexpr std::string_view kClientVersion = "0.4.0";

class ApiClient {
 public:
  // The transport defaults to the platform's; tests pass a fake.
  explicit ApiClient(std::string_view base_url, std::string_view token = {},
                     std::shared_ptr<const HttpTransport> transport = system_http_transport());

  const std::string& base_url() const { return base_url_; }  // trailing "/" removed
  const std::string& token() const { return token_; }

  // True only when a response arrived with status 200.
  bool health() const;

  std::expected<RedeemResp, ApiError> login(std::string_view username, std::string_view password) const;
  // "register" is a reserved word; the request's display_name is the user name.
  std::expected<RedeemResp, ApiError> register_account(std::string_view username, std::string_view password,
                                                       std::string_view invite_code) const;
  std::expected<RedeemResp, ApiError> redeem(std::string_view code, std::string_view display_name) const;
  // Reply and failure are ignored.
  void logout() const;

  // Failure: "UNAUTHORIZED_401" for 401, else a diagnostic text.
  std::expected<BootstrapResponse, std::string> bootstrap() const;
  // Failure: Thai texts for 401/402, else a diagnostic text.
  std::expected<StartSessionResp, std::string> start_session(std::string_view game_id, std::string_view region,
                                                             std::string_view node_id,
                                                             std::string_view client_public_key) const;
  std::expected<HeartbeatResp, std::string> heartbeat(std::string_view session_id, std::uint64_t tx_bytes,
                                                      std::uint64_t rx_bytes, std::optional<std::uint32_t> ping_ms,
                                                      float jitter_ms) const;
  // reason: "user_disconnect", "failback_or_error" or "e2e_test_complete".
  std::expected<StopSessionResp, std::string> stop_session(std::string_view session_id, std::string_view reason,
                                                           std::uint64_t tx_bytes, std::uint64_t rx_bytes) const;
  // Failure: a Thai message ready to show.
  std::expected<TopupOrderResp, std::string> create_order(std::string_view pack_id) const;

 private:
  std::expected<HttpResponse, std::string> send(std::string_view method, std::string_view path, bool with_token,
                                                std::optional<std::string> body) const;

  std::string base_url_;
  std::string token_;
  std::shared_ptr<const HttpTransport> transport_;
};

}  // namespace velkar
