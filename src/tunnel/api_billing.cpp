/*
 * Implements SessionBilling by forwarding heartbeats and session stops to an ApiClient and handing
 * back its result or error unchanged.
 */
#include "api_client/api_client.hpp"
#include "tunnel/session_billing.hpp"

namespace velkar {
namespace {

class ApiBilling final : public SessionBilling {
 public:
  explicit ApiBilling(ApiClient api) : api_(std::move(api)) {}

  std::expected<HeartbeatResp, std::string> heartbeat(std::string_view session_id, std::uint64_t tx_bytes,
                                                      std::uint64_t rx_bytes) const override {
    // The interface has no parameters for the last two arguments, so every heartbeat sends these
    // same values.
    return api_.heartbeat(session_id, tx_bytes, rx_bytes, std::nullopt, 0.0F);
  }

  std::expected<StopSessionResp, std::string> stop_session(std::string_view session_id, std::string_view reason,
                                                           std::uint64_t tx_bytes,
                                                           std::uint64_t rx_bytes) const override {
    return api_.stop_session(session_id, reason, tx_bytes, rx_bytes);
  }

  // Points into this object, so it must not be used after the last shared_ptr to it is gone.
  const ApiClient* api_client() const override { return &api_; }

 private:
  ApiClient api_;
};

}  // namespace

std::shared_ptr<const SessionBilling> make_api_billing(const ApiClient& api) {
  return std::make_shared<ApiBilling>(api);
}

}  // namespace velkar
