/*
 * Builds the JSON request bodies as text. Each body function chains calls on a temporary
 * JsonBodyWriter: a value method first writes the key through key(), then appends its value, and
 * finish() returns the text with the closing brace. Keys appear in the order of the calls. The
 * writer does not compare keys, so a caller must give each name once.
 */
#include "api_client/request_body.hpp"

#include <charconv>
#include <cmath>

#include "api_client/api_client.hpp"

namespace velkar {

void append_json_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : value) {
    // Compared as unsigned: where char is signed, UTF-8 bytes from 80 up would be negative, pass
    // the test for control characters and be escaped.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string format_float32(float value) {
  // JSON has no infinity or NaN; a broken measurement goes out as no jitter.
  if (!std::isfinite(value)) return "0.0";
  // Fixed notation of a finite float fits: the largest has 39 digits, and the smallest positive
  // one takes 47 characters.
  char buf[64];
  // Fixed notation keeps the text a plain decimal; to_chars gives the shortest
  // form that reads back as the same float.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out = ec == std::errc{} ? std::string(buf, end) : std::string("0");
  // A whole number comes back without a point, so 12 becomes "12.0" while 0.5 stays as it is.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

void JsonBodyWriter::key(std::string_view name) {
  // The text starts as "{", so a length above 1 means a field is already there and needs a comma
  // after it.
  if (out_.size() > 1) out_ += ',';
  append_json_string(out_, name);
  out_ += ':';
}

JsonBodyWriter& JsonBodyWriter::text(std::string_view name, std::string_view value) {
  key(name);
  append_json_string(out_, value);
  return *this;
}

JsonBodyWriter& JsonBodyWriter::number(std::string_view name, std::uint64_t value) {
  key(name);
  out_ += std::to_string(value);
  return *this;
}

JsonBodyWriter& JsonBodyWriter::number_or_null(std::string_view name, std::optional<std::uint32_t> value) {
  key(name);
  // The key is written even without a value, which keeps an absent number (null) distinct from a
  // real 0.
  out_ += value ? std::to_string(*value) : "null";
  return *this;
}

JsonBodyWriter& JsonBodyWriter::real(std::string_view name, float value) {
  key(name);
  out_ += format_float32(value);
  return *this;
}

std::string login_body(std::string_view username, std::string_view password) {
  // finish() returns a new string, so the result does not depend on the temporary writer.
  return JsonBodyWriter().text("username", username).text("password", password).finish();
}

// The username is sent a second time as display_name, as the parameters hold no separate one.
std::string register_body(std::string_view username, std::string_view password, std::string_view invite_code) {
  return JsonBodyWriter()
      .text("username", username)
      .text("password", password)
      .text("display_name", username)
      .text("invite_code", invite_code)
      .finish();
}

std::string redeem_body(std::string_view code, std::string_view display_name) {
  return JsonBodyWriter().text("code", code).text("display_name", display_name).finish();
}

// The version is taken from kClientVersion, not from the caller.
std::string start_session_body(std::string_view game_id, std::string_view region, std::string_view node_id,
                               std::string_view client_public_key) {
  return JsonBodyWriter()
      .text("game_id", game_id)
      .text("region", region)
      .text("node_id", node_id)
      .text("client_public_key", client_public_key)
      .text("client_version", kClientVersion)
      .finish();
}

// Missing measurements differ: an absent ping_ms goes out as null, a non-finite jitter_ms as 0.0.
// Both keys are present in either case.
std::string heartbeat_body(std::string_view session_id, std::uint64_t tx_bytes, std::uint64_t rx_bytes,
                           std::optional<std::uint32_t> ping_ms, float jitter_ms) {
  return JsonBodyWriter()
      .text("session_id", session_id)
      .number("tx_bytes", tx_bytes)
      .number("rx_bytes", rx_bytes)
      .number_or_null("ping_ms", ping_ms)
      .real("jitter_ms", jitter_ms)
      .finish();
}

std::string stop_session_body(std::string_view session_id, std::string_view reason, std::uint64_t tx_bytes,
                              std::uint64_t rx_bytes) {
  return JsonBodyWriter()
      .text("session_id", session_id)
      .text("reason", reason)
      .number("tx_bytes", tx_bytes)
      .number("rx_bytes", rx_bytes)
      .finish();
}

std::string create_order_body(std::string_view pack_id) { return JsonBodyWriter().text("pack_id", pack_id).finish(); }

}  // namespace velkar
