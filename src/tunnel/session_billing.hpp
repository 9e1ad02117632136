#pragma once
// The billed session as the tunnel sees it: heartbeats and the stop report. The
// production implementation calls the backend through ApiClient; tests use fakes.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "api_client/api_records.hpp"

namespace velkar {

class ApiClient;

inline constexpr std::string_view kReasonUserDisconnect = "user_disconnect";
inline constexpr std::string_view kReasonFailbackOrError = "failback_or_error";

class SessionBilling {
 public:
  virtual ~SessionBilling() = default;
  virtual std::expected<HeartbeatResp, std::string> heartbeat(std::string_view session_id, std::uint64_t tx_bytes,
                                                              std::uint64_t rx_bytes) const = 0;
  virtual std::expected<StopSessionResp, std::string> stop_session(std::string_view session_id,
                                                                   std::string_view reason, std::uint64_t tx_bytes,
                                                                   std::uint64_t rx_bytes) const = 0;
  // The backend client behind the billing, when there is one: a tunnel run by
  // the helper process reaches the same backend with its address and token.
  virtual const ApiClient* api_client() const { return nullptr; }
};

// Heartbeats carry no ping (JSON null) and jitter 0.0.
std::shared_ptr<const SessionBilling> make_api_billing(const ApiClient& api);

// A connection billed by the backend.
struct BackendSession {
  std::shared_ptr<const SessionBilling> api;
  std::string session_id;
  std::string node_label;
};

}  // namespace velkar
