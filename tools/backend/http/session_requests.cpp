/*
 * Turns the JSON bodies of the start, heartbeat and stop requests into typed structs, or into a
 * 400 failure. Each reader passes one optional error through a chain of take_ calls, so the first
 * bad field decides the reply and the later calls do nothing. Checks on length, format and
 * optional numbers follow the chain, when the fields it read are known to have the right type.
 */
#include "http/session_requests.hpp"

#include <algorithm>
#include <cmath>

#include "http/request_fields.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace velkar::backend {
namespace {

// The limit counts bytes, not characters: text made of three-byte characters fits at most 21 of
// them.
bool is_short_text(std::string_view s) { return s.size() <= 64 && is_valid_utf8(s); }

bool is_reason(std::string_view s) {
  return !s.empty() && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Reads a text field into out; the first failure wins.
bool take_text(const Json& body, std::string_view key, bool required, std::string& out,
               std::optional<ApiFailure>& error) {
  // An earlier failure leaves out untouched and keeps its own message.
  if (error) return false;
  auto v = text_field(body, key, required);
  if (!v) {
    error = v.error();
    return false;
  }
  out = std::move(*v);
  return true;
}

bool take_counter(const Json& body, std::string_view key, std::int64_t& out, std::optional<ApiFailure>& error) {
  if (error) return false;
  auto v = counter_field(body, key);
  if (!v) {
    error = v.error();
    return false;
  }
  out = static_cast<std::int64_t>(*v);
  return true;
}

}  // namespace

std::expected<StartRequest, ApiFailure> read_start_request(const Json& body) {
  StartRequest r;
  std::optional<ApiFailure> error;
  take_text(body, "game_id", true, r.game_id, error);
  take_text(body, "region", true, r.region, error);
  take_text(body, "node_id", true, r.node_id, error);
  take_text(body, "client_public_key", true, r.client_public_key, error);
  take_text(body, "client_version", false, r.client_version, error);
  // The bool results above can be ignored because error alone tells whether one of the reads
  // failed.
  if (error) return std::unexpected(*error);
  if (!is_short_text(r.game_id) || !is_short_text(r.region) || !is_short_text(r.client_version)) {
    return fail(400, "invalid_request", "game_id, region and client_version must be UTF-8 of at most 64 bytes");
  }
  // Decoding is just a check: r keeps the base64 text. With padding, 32 bytes make 44 base64
  // characters.
  auto key = base64_decode(r.client_public_key);
  if (!key || key->size() != 32) {
    return fail(400, "invalid_public_key", "client_public_key must be a base64 32-byte key");
  }
  return r;
}

std::expected<HeartbeatRequest, ApiFailure> read_heartbeat_request(const Json& body) {
  HeartbeatRequest r;
  std::optional<ApiFailure> error;
  take_text(body, "session_id", true, r.session_id, error);
  take_counter(body, "tx_bytes", r.tx_bytes, error);
  take_counter(body, "rx_bytes", r.rx_bytes, error);
  if (error) return std::unexpected(*error);
  // A missing or null ping_ms leaves the optional empty, which keeps "no reading" apart from a
  // reading of 0.
  if (auto it = body.find("ping_ms"); it != body.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > INT32_MAX) {
      return fail(400, "invalid_request", "ping_ms must be null or a non-negative integer");
    }
    r.ping_ms = it->get<std::int64_t>();
  }
  // Unlike ping_ms, a null here is refused, since null is not a number. A missing key keeps the
  // default 0, and integers pass as well as fractions.
  if (auto it = body.find("jitter_ms"); it != body.end()) {
    if (!it->is_number() || !std::isfinite(it->get<double>())) {
      return fail(400, "invalid_request", "jitter_ms must be a number");
    }
    r.jitter_ms = it->get<double>();
  }
  return r;
}

std::expected<StopRequest, ApiFailure> read_stop_request(const Json& body) {
  StopRequest r;
  std::optional<ApiFailure> error;
  take_text(body, "session_id", true, r.session_id, error);
  take_text(body, "reason", true, r.reason, error);
  take_counter(body, "tx_bytes", r.tx_bytes, error);
  take_counter(body, "rx_bytes", r.rx_bytes, error);
  if (error) return std::unexpected(*error);
  if (!is_reason(r.reason)) return fail(400, "invalid_request", "reason must be 1-64 characters from a-z, 0-9, '_'");
  return r;
}

}  // namespace velkar::backend
