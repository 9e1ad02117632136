#pragma once
// The bodies of the three session requests, read and checked.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "http/api_failure.hpp"

namespace velkar::backend {

struct StartRequest {
  std::string game_id;
  std::string region;
  std::string node_id;
  std::string client_public_key;  // base64 of 32 bytes
  std::string client_version;
};

struct HeartbeatRequest {
  std::string session_id;
  std::int64_t tx_bytes = 0;
  std::int64_t rx_bytes = 0;
  std::optional<std::int64_t> ping_ms;
  double jitter_ms = 0;
};

struct StopRequest {
  std::string session_id;
  std::string reason;  // 1-64 characters from a-z, 0-9, "_"
  std::int64_t tx_bytes = 0;
  std::int64_t rx_bytes = 0;
};

std::expected<StartRequest, ApiFailure> read_start_request(const Json& body);
std::expected<HeartbeatRequest, ApiFailure> read_heartbeat_request(const Json& body);
std::expected<StopRequest, ApiFailure> read_stop_request(const Json& body);

}  // namespace velkar::backend
