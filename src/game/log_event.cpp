/*
 * Renders a log event as one line of text for debugging. std::visit picks the Formatter overload
 * for the type the variant holds, which escapes the strings taken from the log and prints
 * addresses through format_ipv4.
 */
#include "game/log_event.hpp"

#include <fmt/format.h>

#include "net/ipv4.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

// Quoted, with backslash escapes for quotes, backslashes and control characters
// (C0, DEL and the C1 range), so a hostile log cannot forge console lines.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Each continue moves on to the next byte of the for loop, so a byte with a short escape never
    // reaches the tests below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// A type added to LogEvent needs an overload here, or the std::visit below does not compile.
struct Formatter {
  std::string operator()(const ServerResolved& e) const {
    std::string fallback = e.fallback_ip ? "Some(" + format_ipv4(*e.fallback_ip) + ")" : "None";
    return fmt::format("ServerResolved {{ role: {}, hostname: {}, primary_ip: {}, fallback_ip: {} }}", debug_quoted(e.role),
                       debug_quoted(e.hostname), format_ipv4(e.primary_ip), fallback);
  }
  std::string operator()(const ServerPing& e) const {
    return fmt::format("ServerPing {{ role: {}, ip: {}, ping_ms: {} }}", debug_quoted(e.role), format_ipv4(e.ip), e.ping_ms);
  }
  std::string operator()(const PeerConnecting& e) const {
    return fmt::format("PeerConnecting {{ role: {}, ip: {}, port: {} }}", debug_quoted(e.role), format_ipv4(e.ip), e.port);
  }
};

}  // namespace

std::string format_log_event(const LogEvent& event) { return std::visit(Formatter{}, event); }

}  // namespace velkar
