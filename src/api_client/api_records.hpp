#pragma once
// The backend's reply records and their strict readers.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velkar {

struct UserInfo {
  std::string id;
  std::string username;
  std::string display_name;
  std::int64_t balance_secs = 0;
  double balance_hours = 0.0;
  bool is_admin = false;
};

struct RedeemResp {
  std::string token;
  UserInfo user;
};

struct RelayNodeInfo {
  std::string id;
  std::string name;
  std::string region;
  std::string country;
  std::string probe_ip;
  std::string public_key;
  std::string endpoint;
  std::string status = "online";
  std::uint32_t active_peers = 0;
  std::uint32_t max_peers = 200;
  std::uint32_t estimated_game_ms = 160;
  bool recommended = false;
};

// Nodes kept from one bootstrap reply. A deployment lists tens of nodes; 256,
// probed 64 at a time, ranks in at most four rounds of probes (about 7 s when
// none answers) and bounds what every later copy of the list costs.
inline constexpr std::size_t kMaxNodesPerReply = 256;

struct BootstrapResponse {
  UserInfo user;
  std::vector<RelayNodeInfo> nodes;  // the reply's first kMaxNodesPerReply nodes
  std::size_t nodes_in_reply = 0;    // how many the reply listed (all checked)
};

struct StartSessionResp {
  std::string session_id;
  std::string node_id;
  std::string endpoint;
  std::string server_public_key;
  std::string tunnel_ip;
  std::uint8_t tunnel_prefix = 32;
  std::uint32_t mtu = 1380;
  std::uint16_t keepalive_secs = 25;
  std::int64_t balance_secs = 0;
};

struct HeartbeatResp {
  bool ok = false;
  std::int64_t balance_secs = 0;
  bool continue_session = true;  // JSON key "continue" (a C++ keyword)
};

struct StopSessionResp {
  bool ok = false;
  std::int64_t total_billed_secs = 0;
  std::int64_t balance_secs = 0;
};

struct TopupOrderResp {
  std::string order_id;
  std::string pack_id;
  double amount_thb = 0.0;
  std::int64_t hours = 0;
  std::int64_t grant_secs = 0;
  std::string promptpay_payload;
  std::string status;
  // One text per module row, top to bottom; '1' is a dark module.
  std::vector<std::string> qr_matrix;
};

// Each reads a whole response body (exactly one JSON object); the error text is
// the JSON reader's description naming the offending key.
std::expected<RedeemResp, std::string> read_redeem_resp(std::string_view body);
std::expected<BootstrapResponse, std::string> read_bootstrap_response(std::string_view body);
std::expected<StartSessionResp, std::string> read_start_session_resp(std::string_view body);
std::expected<HeartbeatResp, std::string> read_heartbeat_resp(std::string_view body);
std::expected<StopSessionResp, std::string> read_stop_session_resp(std::string_view body);
std::expected<TopupOrderResp, std::string> read_topup_order_resp(std::string_view body);

}  // namespace velkar
