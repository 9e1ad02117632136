#pragma once
// Request bodies: compact JSON objects with the keys in a fixed order, strings
// escaped only as JSON requires (non-ASCII and "/" go out unchanged).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkar {

class JsonBodyWriter {
 public:
  JsonBodyWriter& text(std::string_view key, std::string_view value);
  JsonBodyWriter& number(std::string_view key, std::uint64_t value);
  JsonBodyWriter& number_or_null(std::string_view key, std::optional<std::uint32_t> value);
  JsonBodyWriter& real(std::string_view key, float value);
  std::string finish() const { return out_ + "}"; }

 private:
  void key(std::string_view name);
  std::string out_ = "{";
};

void append_json_string(std::string& out, std::string_view value);
// Shortest decimal that reads back as the same float, always with a fraction part.
std::string format_float32(float value);

std::string login_body(std::string_view username, std::string_view password);
std::string register_body(std::string_view username, std::string_view password, std::string_view invite_code);
std::string redeem_body(std::string_view code, std::string_view display_name);
std::string start_session_body(std::string_view game_id, std::string_view region, std::string_view node_id,
                               std::string_view client_public_key);
std::string heartbeat_body(std::string_view session_id, std::uint64_t tx_bytes, std::uint64_t rx_bytes,
                           std::optional<std::uint32_t> ping_ms, float jitter_ms);
std::string stop_session_body(std::string_view session_id, std::string_view reason, std::uint64_t tx_bytes,
                              std::uint64_t rx_bytes);
std::string create_order_body(std::string_view pack_id);

}  // namespace velkar
