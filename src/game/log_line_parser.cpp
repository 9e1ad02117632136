// parse_log_line and decode_log_line: the game's network lines, read by their
// markers and key=value texts.
#include <array>

#include "game/log_watcher.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

// One code point of UTF-8 at i: its value and byte length; an invalid byte is
// reported as itself with length 1 and no value.
struct CodePoint {
  std::optional<char32_t> value;
  std::size_t length = 1;
};

CodePoint code_point_at(std::string_view s, std::size_t i) {
  auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || i + length > s.size() || !is_valid_utf8(s.substr(i, length))) return {};
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {value, length};
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool space_at(std::string_view s, std::size_t i, std::size_t& length) {
  CodePoint cp = code_point_at(s, i);
  length = cp.length;
  return cp.value && is_unicode_space(*cp.value);
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0, end = 0, i = 0, length = 0;
  bool seen_text = false;
  while (i < s.size()) {
    bool space = space_at(s, i, length);
    if (!space) {
      if (!seen_text) begin = i;
      seen_text = true;
      end = i + length;
    }
    i += length;
  }
  return seen_text ? s.substr(begin, end - begin) : std::string_view();
}

std::string_view up_to_space(std::string_view s) {
  std::size_t i = 0, length = 0;
  while (i < s.size() && !space_at(s, i, length)) i += length;
  return s.substr(0, i);
}

std::string_view strip_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// The value rule: the text after the first occurrence of key, up to white space,
// without trailing full stops; empty counts as missing.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
  std::size_t at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = strip_trailing_dots(up_to_space(line.substr(at + key.size())));
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<LogEvent> parse_server_resolved(std::string_view line) {
  auto role = value_of(line, "id=");
  auto host = value_of(line, "host=");
  std::size_t at = line.find("addresses=");
  if (!role || !host || at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + std::string_view("addresses=").size());
  ServerResolved event{std::string(*role), std::string(*host), 0, std::nullopt};
  bool have_primary = false;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view piece = strip_trailing_dots(trim_unicode(rest.substr(0, comma)));
    if (auto ip = parse_ipv4(piece)) {
      if (!have_primary) {
        event.primary_ip = *ip;
        have_primary = true;
      } else {
        event.fallback_ip = *ip;
        break;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!have_primary) return std::nullopt;
  return event;
}

std::optional<LogEvent> parse_server_ping(std::string_view line) {
  auto role = value_of(line, "id=");
  if (!role) return std::nullopt;
  auto address = value_of(line, "address=");
  auto ping = value_of(line, "ping=");
  auto ip = address ? parse_ipv4(*address) : std::nullopt;
  auto ping_ms = ping ? parse_unsigned(*ping, UINT32_MAX) : std::nullopt;
  if (!ip || !ping_ms) return std::nullopt;
  return ServerPing{std::string(*role), *ip, *ping_ms};
}

std::optional<LogEvent> parse_peer_connecting(std::string_view line) {
  auto role = value_of(line, "id=");
  if (!role) return std::nullopt;
  auto address = value_of(line, "address=");
  if (!address) return std::nullopt;
  std::size_t colon = address->find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto ip = parse_ipv4(address->substr(0, colon));
  auto port = parse_unsigned(address->substr(colon + 1), UINT16_MAX);
  if (!ip || !port) return std::nullopt;
  return PeerConnecting{std::string(*role), *ip, static_cast<std::uint16_t>(*port)};
}

}  // namespace

std::optional<LogEvent> parse_log_line(std::string_view raw) {
  std::string_view line = trim_unicode(raw);
  if (line.find("[Network]") == std::string_view::npos) return std::nullopt;
  if (line.find("ConnectUpdater.GetAddress completed") != std::string_view::npos) return parse_server_resolved(line);
  if (line.find("ConnectUpdater.GetPing completed") != std::string_view::npos) return parse_server_ping(line);
  if (line.find("ConnectUpdater.PeerConnect started") != std::string_view::npos) return parse_peer_connecting(line);
  return std::nullopt;
}

std::string decode_log_line(std::string_view raw) {
  if (is_valid_utf8(raw)) return std::string(raw);
  std::string text;
  text.reserve(raw.size() + 8);
  for (std::size_t i = 0; i < raw.size();) {
    CodePoint cp = code_point_at(raw, i);
    if (cp.value) text.append(raw.substr(i, cp.length));
    else text.append("\xEF\xBF\xBD");
    i += cp.length;
  }
  return text;
}

}  // namespace velkar
