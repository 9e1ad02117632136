// parse_log_line and decode_log_line: the game's network lines, read by their
// markers and key=value texts.
#include "game/log_line_parser.hpp"

#include <array>

#include "net/ipv4.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace velkar {
namespace {

// Sets length whether or not a space is found, because up_to_space advances by it. A unit that
// does not decode has no value and so does not count as a space.
bool space_at(std::string_view s, std::size_t i, std::size_t& length) {
  const Utf8Unit unit = decode_utf8_at(s, i);
  length = unit.length;
  return unit.value && is_unicode_white_space(*unit.value);
}

std::string_view up_to_space(std::string_view s) {
  // Moves by whole UTF-8 units, so a byte inside a multi-byte character is never tested on its
  // own.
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
  // Takes the rest of the line instead of using value_of, since the list may have spaces after its
  // commas and value_of would stop at the first one.
  std::string_view rest = line.substr(at + std::string_view("addresses=").size());
  ServerResolved event{std::string(*role), std::string(*host), 0, std::nullopt};
  bool have_primary = false;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view piece = strip_trailing_dots(trim_unicode_space(rest.substr(0, comma)));
    if (auto ip = parse_ipv4(piece)) {
      if (!have_primary) {
        event.primary_ip = *ip;
        have_primary = true;
      } else {
        event.fallback_ip = *ip;
        break;
      }
    }
    // Must come before the removal below: npos + 1 wraps to 0, which would remove nothing and
    // repeat the last piece for ever.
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
  // The role is copied into a string because the view points into the caller's line, which the
  // event may outlive.
  return ServerPing{std::string(*role), *ip, *ping_ms};
}

std::optional<LogEvent> parse_peer_connecting(std::string_view line) {
  auto role = value_of(line, "id=");
  if (!role) return std::nullopt;
  auto address = value_of(line, "address=");
  if (!address) return std::nullopt;
  // An address without a colon gives no event, as the port is required here.
  std::size_t colon = address->find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto ip = parse_ipv4(address->substr(0, colon));
  // The limit is what makes the narrowing cast below lossless.
  auto port = parse_unsigned(address->substr(colon + 1), UINT16_MAX);
  if (!ip || !port) return std::nullopt;
  return PeerConnecting{std::string(*role), *ip, static_cast<std::uint16_t>(*port)};
}

}  // namespace

std::optional<LogEvent> parse_log_line(std::string_view raw) {
  // The followers pass lines with their line feed still on; it goes here.
  std::string_view line = trim_unicode_space(raw);
  if (line.find("[Network]") == std::string_view::npos) return std::nullopt;
  // The first marker found decides the parser, and its answer is final: a line with a marker but a
  // missing or malformed value gives no event.
  if (line.find("ConnectUpdater.GetAddress completed") != std::string_view::npos) return parse_server_resolved(line);
  if (line.find("ConnectUpdater.GetPing completed") != std::string_view::npos) return parse_server_ping(line);
  if (line.find("ConnectUpdater.PeerConnect started") != std::string_view::npos) return parse_peer_connecting(line);
  return std::nullopt;
}

std::string decode_log_line(std::string_view raw) { return repair_utf8(raw); }

}  // namespace velkar
