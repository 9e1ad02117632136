// format_log_event and apply_to_status: how a log event is shown.
#include <fmt/format.h>

#include <mutex>

#include "game/log_watcher.hpp"
#include "net/ipv4.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

// Quoted, with backslash escapes for quotes, backslashes and control characters
// (C0, DEL and the C1 range), so a hostile log cannot forge console lines.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Works byte by byte; only the two-byte C1 characters need a look at the following byte, which
  // is why that test checks i + 1 against the size first.
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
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
      // Other bytes are copied as they are, so multi-byte characters such as accented letters come
      // through whole.
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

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

// Writes an event straight into the status fields it refers to, so both must outlive the visit.
// Each kind of event replaces game_server, but only a ping sets game_ping_ms; the other two leave
// the earlier figure standing.
struct StatusWriter {
  std::string& game_server;
  std::optional<std::uint32_t>& game_ping_ms;
  void operator()(const ServerResolved& e) const {
    game_server = fmt::format("{} ({})", format_ipv4(e.primary_ip), e.role);
  }
  void operator()(const ServerPing& e) const {
    game_server = fmt::format("{} ({})", format_ipv4(e.ip), e.role);
    game_ping_ms = e.ping_ms;
  }
  void operator()(const PeerConnecting& e) const {
    game_server = fmt::format("{}:{} ({})", format_ipv4(e.ip), e.port, e.role);
  }
};

}  // namespace

std::string format_log_event(const LogEvent& event) { return std::visit(Formatter{}, event); }

void apply_to_status(const LogEvent& event, std::string& game_server, std::optional<std::uint32_t>& game_ping_ms) {
  // Takes no lock itself, which lets the overload below call it while holding one.
  std::visit(StatusWriter{game_server, game_ping_ms}, event);
}

void apply_to_status(const LogEvent& event, TunnelStatus& status) {
  // Held across both fields, so a reader that takes the same lock never sees a new server beside a
  // ping only half updated.
  std::lock_guard lock(status.mutex);
  apply_to_status(event, status.game_server, status.game_ping_ms);
}

}  // namespace velkar
