/*
 * Builds the settings of one tunnel from .conf text or from the fields of a session reply. The
 * .conf path reads line by line into a collector that notes which required settings were seen,
 * then resolves the endpoint and reports what is missing. The session path checks its separate
 * values directly. Both end with a resolved IPv4 endpoint, a prefix of at most 32 and an MTU
 * within the limits, and both share the key decoder and the endpoint resolver. Errors are returned
 * as text, and key material is wiped as its holders go out of scope.
 */
#include "config/wg_config.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "net/ipv4.hpp"
#include "platform/os.hpp"
#include "platform/resolver.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace velkar {
namespace {

constexpr std::uint32_t kMinMtu = 1280;
constexpr std::uint32_t kMaxMtu = 1440;
constexpr std::uint16_t kDefaultKeepalive = 25;

// Out-of-range values are adjusted, not refused: 1500 becomes 1440 and 1000 becomes 1280.
std::uint32_t clamp_mtu(std::uint32_t mtu) { return std::clamp(mtu, kMinMtu, kMaxMtu); }

// Goes through UTF-8 explicitly, so error messages carry the same encoding whatever the platform's
// native path encoding is.
std::string path_text(const std::filesystem::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// Why a host:port text is not a socket address (in the resolver's own words).
enum class EndpointFailure { Resolve, NoIpv4 };
struct EndpointError {
  EndpointFailure kind;
  std::string detail;
};

std::expected<Ipv4Endpoint, EndpointError> resolve_endpoint(std::string_view text) {
  // The last colon separates the port, since an IPv6 literal has colons of its own.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(EndpointError{EndpointFailure::Resolve, "invalid socket address"});
  // The port is checked before the lookup, so a bad one fails without waiting for the resolver.
  auto port = parse_unsigned(text.substr(colon + 1), std::numeric_limits<std::uint16_t>::max());
  if (!port) return std::unexpected(EndpointError{EndpointFailure::Resolve, "invalid port value"});
  std::string_view host = text.substr(0, colon);
  // An IPv6 literal is written in brackets; it resolves, but never to IPv4.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto address = os::resolve_first_ipv4(host);
  // Two levels of result: an error means the lookup itself failed, while an empty value means it
  // worked but gave no IPv4 address.
  if (!address) return std::unexpected(EndpointError{EndpointFailure::Resolve, address.error()});
  if (!*address) return std::unexpected(EndpointError{EndpointFailure::NoIpv4, {}});
  return Ipv4Endpoint{**address, static_cast<std::uint16_t>(*port)};
}

struct Address {
  std::uint32_t ip = 0;
  std::uint8_t prefix = 32;
};

std::expected<Address, std::string> parse_address(std::string_view value) {
  // Only the first entry of a comma-separated list is used; later ones, such as an IPv6 address,
  // are not even checked. Without a comma the whole value is taken.
  std::string_view item = trim(value.substr(0, value.find(',')));
  std::string_view ip_text = item;
  Address address;
  if (const auto slash = item.find('/'); slash != std::string_view::npos) {
    // Read with a limit of 255 and then lowered to 32, so /40 is accepted as /32, while a prefix
    // that is not a number is an error. Without a slash the prefix stays 32.
    auto prefix = parse_unsigned(trim(item.substr(slash + 1)), 255);
    if (!prefix) return std::unexpected(fmt::format("invalid Address prefix '{}'", item));
    address.prefix = static_cast<std::uint8_t>(std::min<std::uint32_t>(*prefix, 32));
    ip_text = trim(item.substr(0, slash));
  }
  auto ip = parse_ipv4(ip_text);
  if (!ip) return std::unexpected(fmt::format("invalid Address IPv4 '{}'", ip_text));
  address.ip = *ip;
  return address;
}

// What the settings lines give, before the final checks.
struct Collected {
  WgConfig config;
  bool have_private_key = false;
  bool have_public_key = false;
  bool have_address = false;
  bool have_endpoint = false;
};

// Expects the key already in lower case. Unknown keys succeed without effect, and a repeated key
// takes its last value.
std::expected<void, std::string> apply_interface(Collected& c, const std::string& key, std::string_view value) {
  if (key == "privatekey") {
    auto decoded = decode_key(value, "PrivateKey");
    if (!decoded) return std::unexpected(decoded.error());
    c.config.private_key = *decoded;
    // The config now holds its own copy, so the decoded one is wiped here; the config's destructor
    // takes care of the other.
    wipe_secret(*decoded);
    c.have_private_key = true;
  } else if (key == "address") {
    auto address = parse_address(value);
    if (!address) return std::unexpected(address.error());
    c.config.address = address->ip;
    c.config.prefix_len = address->prefix;
    c.have_address = true;
  } else if (key == "mtu") {
    auto mtu = parse_unsigned(value, std::numeric_limits<std::uint32_t>::max());
    if (!mtu) return std::unexpected(fmt::format("invalid MTU '{}'", value));
    c.config.mtu = clamp_mtu(*mtu);
  }
  return {};
}

std::expected<void, std::string> apply_peer(Collected& c, const std::string& key, std::string_view value) {
  if (key == "publickey") {
    auto decoded = decode_key(value, "PublicKey");
    if (!decoded) return std::unexpected(decoded.error());
    c.config.peer_public_key = *decoded;
    c.have_public_key = true;
  } else if (key == "presharedkey") {
    auto decoded = decode_key(value, "PresharedKey");
    if (!decoded) return std::unexpected(decoded.error());
    c.config.preshared_key = *decoded;
    wipe_secret(*decoded);
  } else if (key == "endpoint") {
    // Only stored here; the lookup waits until all lines are read, so a replaced or later rejected
    // endpoint costs no lookup.
    c.config.endpoint_text = std::string(value);
    c.have_endpoint = true;
  } else if (key == "persistentkeepalive") {
    auto seconds = parse_unsigned(value, std::numeric_limits<std::uint16_t>::max());
    // Unlike the MTU, an unreadable interval is not an error: "off" gives the default of 25
    // seconds.
    c.config.persistent_keepalive = seconds ? static_cast<std::uint16_t>(*seconds) : kDefaultKeepalive;
  }
  return {};
}

// Consumes the text one line at a time and stops at the first setting that fails. Every Peer
// section writes to the same collector, so the result describes a single peer.
std::expected<void, std::string> read_lines(Collected& c, std::string_view text) {
  std::string section;  // none yet: settings are ignored
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still handled: the rest becomes empty and the loop ends
    // after this pass.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = ascii_lower(trim(line.substr(1, line.size() - 2)));
      continue;
    }
    // Splits at the first equals sign, so the padding at the end of a base64 key stays in the
    // value.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = ascii_lower(trim(line.substr(0, eq)));
    const std::string_view value = trim(line.substr(eq + 1));
    // Starts as success, so settings before the first section header or in an unknown section are
    // skipped.
    std::expected<void, std::string> applied;
    if (section == "interface") applied = apply_interface(c, key, value);
    if (section == "peer") applied = apply_peer(c, key, value);
    if (!applied) return applied;
  }
  return {};
}

}  // namespace

// Runs for each copy of the config, so every copy clears its own keys.
WgConfig::~WgConfig() {
  wipe_secret(private_key);
  if (preshared_key) wipe_secret(*preshared_key);
}

std::expected<WgConfig, std::string> parse_wg_config_text(std::string_view text) {
  Collected c;
  // These values stand when the text has no line for them.
  c.config.mtu = 1380;
  c.config.persistent_keepalive = kDefaultKeepalive;
  c.config.prefix_len = 32;
  if (auto lines = read_lines(c, text); !lines) return std::unexpected(lines.error());

  // Endpoint problems are reported first: text that lacks both a private key and a resolvable
  // endpoint gets the endpoint error, possibly after a blocking lookup.
  if (!c.have_endpoint) return std::unexpected(std::string("missing Peer.Endpoint in WireGuard config"));
  auto endpoint = resolve_endpoint(c.config.endpoint_text);
  if (!endpoint) {
    if (endpoint.error().kind == EndpointFailure::NoIpv4) {
      return std::unexpected(fmt::format("Endpoint '{}' did not resolve to an IPv4 address", c.config.endpoint_text));
    }
    return std::unexpected(
        fmt::format("failed to resolve Endpoint '{}': {}", c.config.endpoint_text, endpoint.error().detail));
  }
  c.config.endpoint = *endpoint;
  if (!c.have_private_key) return std::unexpected(std::string("missing Interface.PrivateKey"));
  if (!c.have_public_key) return std::unexpected(std::string("missing Peer.PublicKey"));
  if (!c.have_address) return std::unexpected(std::string("missing Interface.Address"));
  // Returned as a copy; the collector's own keys are wiped when it goes out of scope.
  return c.config;
}

std::expected<WgConfig, std::string> parse_wg_config_file(const std::filesystem::path& path) {
  auto text = os::read_file(path);
  if (!text) return std::unexpected(fmt::format("failed to read WireGuard config {}: {}", path_text(path), text.error()));
  // The file's text contains the private key, so it is wiped on every return below, including
  // parse errors. This is sound because the config copies what it keeps and holds no views into
  // the text.
  struct Wiper {
    std::string& text;
    ~Wiper() { wipe_secret({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}); }
  } wiper{*text};
  if (!is_valid_utf8(*text)) {
    return std::unexpected(
        fmt::format("failed to read WireGuard config {}: stream did not contain valid UTF-8", path_text(path)));
  }
  return parse_wg_config_text(*text);
}

std::expected<WgConfig, std::string> wg_config_from_session(const wg::Key& private_key,
                                                            std::string_view server_public_key,
                                                            std::string_view tunnel_ip, std::uint32_t tunnel_prefix,
                                                            std::string_view endpoint, std::uint32_t mtu,
                                                            std::uint16_t keepalive_secs) {
  // The key and address are checked before the endpoint, so a malformed reply fails without a
  // blocking lookup.
  auto peer_key = decode_key(server_public_key, "server_public_key");
  if (!peer_key) return std::unexpected(peer_key.error());
  // A suffix after a slash in the address is dropped; the prefix length comes from its own
  // parameter.
  auto address = parse_ipv4(trim(tunnel_ip.substr(0, tunnel_ip.find('/'))));
  if (!address) return std::unexpected(fmt::format("invalid session tunnel_ip '{}'", tunnel_ip));
  auto resolved = resolve_endpoint(endpoint);
  if (!resolved) {
    if (resolved.error().kind == EndpointFailure::NoIpv4) {
      return std::unexpected(fmt::format("endpoint '{}' did not resolve to IPv4", endpoint));
    }
    return std::unexpected(fmt::format("failed to resolve session endpoint '{}': {}", endpoint, resolved.error().detail));
  }
  WgConfig config;
  config.endpoint_text = std::string(endpoint);
  config.endpoint = *resolved;
  config.private_key = private_key;
  config.peer_public_key = *peer_key;
  config.address = *address;
  config.prefix_len = static_cast<std::uint8_t>(std::min<std::uint32_t>(tunnel_prefix, 32));
  config.mtu = clamp_mtu(mtu);
  // Taken as given, zero included; the default interval belongs to the .conf path. The preshared
  // key stays unset here.
  config.persistent_keepalive = keepalive_secs;
  return config;
}

}  // namespace velkar
