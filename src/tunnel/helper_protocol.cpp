/*
 * Carries a tunnel start request to the helper as one line of JSON, and the tunnel's status back
 * the same way. format_helper_request pairs with parse_helper_request, and format_helper_status
 * with apply_helper_line, so a field renamed on one side must be renamed on the other. Parsing a
 * request stops at the first failed check and returns its text. A status line is read in full
 * before the shared TunnelStatus is locked and changed.
 */
#include "tunnel/helper_protocol.hpp"

#include <fmt/format.h>

#include "api_client/api_client.hpp"
#include "config/keys.hpp"
#include "json/json_reader.hpp"
#include "json/strict_json.hpp"
#include "net/ipv4.hpp"
#include "tunnel/tunnel_run.hpp"
#include "util/base64.hpp"

namespace velkar {
namespace {

// What a request may hold, far above any real profile.
constexpr std::size_t kMaxRegions = 64;
constexpr std::size_t kMaxListEntries = 256;
// Counted in bytes, as std::string::size() gives them.
constexpr std::size_t kMaxText = 2048;

// parse_helper_request hands this object to parse_game_profile as text, so the field names have to
// be the ones that parser reads.
Json profile_json(const GameProfile& p) {
  Json regions = Json::object();
  for (const auto& [id, r] : p.regions) {
    regions[id] = Json{{"label", r.label},
                       {"probe_ip", r.probe_ip},
                       {"subnets", r.subnets},
                       {"udp_ports", r.udp_ports},
                       {"hostname_contains", r.hostname_contains}};
  }
  Json excluded = Json::array();
  for (const ExcludeRule& rule : p.always_exclude_subnets) {
    excluded.push_back(Json{{"cidr", rule.cidr}, {"reason", rule.reason}});
  }
  return Json{{"schema_version", p.schema_version},
              {"game_id", p.game_id},
              {"display_name", p.display_name},
              {"process_name", p.process_name},
              {"player_log_rel_path", p.player_log_rel_path},
              {"recommended_mtu", p.recommended_mtu},
              {"max_observed_packet_bytes", p.max_observed_packet_bytes},
              {"regions", std::move(regions)},
              {"always_exclude_subnets", std::move(excluded)}};
}

std::string key_text(const wg::Key& key) { return base64_encode(key); }

Json wg_json(const WgConfig& wg) {
  Json doc{{"endpoint_text", wg.endpoint_text},
           {"endpoint", format_endpoint(wg.endpoint)},
           {"private_key", key_text(wg.private_key)},
           {"peer_public_key", key_text(wg.peer_public_key)},
           {"address", format_ipv4(wg.address)},
           {"prefix_len", wg.prefix_len},
           {"mtu", wg.mtu},
           {"persistent_keepalive", wg.persistent_keepalive}};
  // Left out when there is none; read_wg takes the field as optional.
  if (wg.preshared_key) doc["preshared_key"] = key_text(*wg.preshared_key);
  return doc;
}

std::expected<Ipv4Endpoint, std::string> read_endpoint(const std::string& text) {
  // Splits at the last colon, so whatever stands before it must parse as an IPv4 address on its
  // own.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::unexpected(fmt::format("endpoint '{}' has no port", text));
  const auto address = parse_ipv4(std::string_view(text).substr(0, colon));
  const std::string port_text = text.substr(colon + 1);
  unsigned port = 0;
  // Five digits at most keep the sum below 100000, so it cannot overflow. "51820" builds up as 5,
  // 51, 518, 5182, 51820; "70000" gets through the loop and fails the range test below; "123456"
  // is refused for its length.
  bool digits = !port_text.empty() && port_text.size() <= 5;
  for (const char c : port_text) {
    // Once a character fails, digits stays false and port is no longer changed.
    digits = digits && c >= '0' && c <= '9';
    if (digits) port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (!address || !digits || port == 0 || port > 65535) {
    return std::unexpected(fmt::format("endpoint '{}' is not an IPv4 address and port", text));
  }
  // The relay is a host out there: never this machine, nothing broadcast.
  const std::uint32_t a = *address;
  if (a == 0 || (a >> 24) == 127 || (a >> 24) == 0 || (a >> 28) >= 14) {
    return std::unexpected(fmt::format("endpoint '{}' is not a relay address", text));
  }
  return Ipv4Endpoint{a, static_cast<std::uint16_t>(port)};
}

// Fills wg as it goes, so after an error wg may be half filled and must be dropped, as
// parse_helper_request does by returning the error alone.
std::expected<void, std::string> read_wg(const Json& doc, WgConfig& wg) {
  if (!doc.is_object()) return std::unexpected(std::string("wg: not an object"));
  JsonReader r(doc);
  const auto endpoint = r.required<std::string>("endpoint");
  const auto private_key = r.required<std::string>("private_key");
  const auto peer_key = r.required<std::string>("peer_public_key");
  const auto preshared = r.optional<std::string>("preshared_key", "");
  const auto address = r.required<std::string>("address");
  wg.prefix_len = r.required<std::uint8_t>("prefix_len");
  wg.mtu = r.required<std::uint32_t>("mtu");
  wg.persistent_keepalive = r.required<std::uint16_t>("persistent_keepalive");
  // One check covers the required fields read above; the values mean nothing until it has passed.
  if (r.failed()) return std::unexpected("wg: " + r.error());
  wg.endpoint_text = r.optional<std::string>("endpoint_text", endpoint);
  auto parsed_endpoint = read_endpoint(endpoint);
  if (!parsed_endpoint) return std::unexpected(parsed_endpoint.error());
  wg.endpoint = *parsed_endpoint;
  auto key = decode_key(private_key, "private key");
  if (!key) return std::unexpected(key.error());
  wg.private_key = *key;
  // wg now has its own copy of the key, so the decoded one is wiped at once instead of lingering
  // on the stack.
  wipe_secret(*key);
  auto peer = decode_key(peer_key, "peer public key");
  if (!peer) return std::unexpected(peer.error());
  wg.peer_public_key = *peer;
  if (!preshared.empty()) {
    auto psk = decode_key(preshared, "preshared key");
    if (!psk) return std::unexpected(psk.error());
    wg.preshared_key = *psk;
    wipe_secret(*psk);
  }
  const auto tunnel_address = parse_ipv4(address);
  if (!tunnel_address || *tunnel_address == 0) return std::unexpected(fmt::format("address '{}' is not usable", address));
  wg.address = *tunnel_address;
  if (wg.prefix_len > 32) return std::unexpected(fmt::format("prefix {} is out of range", wg.prefix_len));
  // Both ends are allowed: an MTU of 9000 passes and 9001 is refused.
  if (wg.mtu < kLowestTunnelMtu || wg.mtu > 9000) return std::unexpected(fmt::format("MTU {} is out of range", wg.mtu));
  return {};
}

// Runs on a profile that parse_game_profile has already accepted, and adds the size limits and the
// checks on the chosen region. Every region is held to the size limits, but only the chosen one
// has its subnets and port ranges tried out.
std::expected<void, std::string> check_profile_bounds(const GameProfile& profile, const std::string& region) {
  if (profile.regions.size() > kMaxRegions) return std::unexpected(std::string("too many regions"));
  if (profile.always_exclude_subnets.size() > kMaxListEntries) return std::unexpected(std::string("too many exclusions"));
  for (const auto& [id, r] : profile.regions) {
    if (r.subnets.size() > kMaxListEntries || r.udp_ports.size() > kMaxListEntries ||
        r.hostname_contains.size() > kMaxListEntries || id.size() > kMaxText) {
      return std::unexpected(fmt::format("region '{}' is too large", id));
    }
  }
  // Must come before the at() below, which throws for an unknown region.
  if (!profile.regions.contains(region)) return std::unexpected(fmt::format("no region '{}'", region));
  // Only the error matters here; the subnets themselves are not kept.
  auto subnets = region_subnets(profile, region);
  if (!subnets) return std::unexpected(subnets.error());
  for (const std::string& range : profile.regions.at(region).udp_ports) {
    // Ranges are parsed one at a time so that the error can name the one that yields nothing.
    if (parse_port_ranges({range}).empty()) return std::unexpected(fmt::format("port range '{}' is not usable", range));
  }
  return {};
}

}  // namespace

// The line holds the private key and, for a billed session, the auth token, so it must not be
// logged.
std::expected<std::string, std::string> format_helper_request(const TunnelStartRequest& request) {
  Json doc{{"wg", wg_json(request.wg)},
           {"profile", profile_json(request.profile)},
           {"region", request.region},
           {"enforce_l4_filter", request.enforce_l4_filter}};
  if (request.session) {
    const ApiClient* api = request.session->api ? request.session->api->api_client() : nullptr;
    // A session whose billing has no ApiClient behind it is an error. Leaving the session out
    // instead would start the tunnel with nobody sending its heartbeats.
    if (!api) return std::unexpected(std::string("the billed session cannot be handed to the tunnel helper"));
    doc["session"] = Json{{"api_base_url", api->base_url()},
                          {"auth_token", api->token()},
                          {"session_id", request.session->session_id},
                          {"node_label", request.session->node_label}};
  }
  // An indent of -1 keeps the JSON on one line, and line breaks inside strings are escaped, so the
  // text can be sent as a single line. Invalid UTF-8 is replaced, where the default handler would
  // throw.
  std::string line = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The keys went into the text; the text goes to the helper and is then wiped.
  doc.clear();
  if (line.size() > kHelperLineLimit) return std::unexpected(std::string("the tunnel request is too large"));
  return line;
}

std::expected<HelperRequest, std::string> parse_helper_request(std::string_view line) {
  // Checked before parsing, so an oversized line costs no parsing work.
  if (line.size() > kHelperLineLimit) return std::unexpected(std::string("request too large"));
  auto doc = parse_strict_json_object(line);
  if (!doc) return std::unexpected(doc.error());
  JsonReader r(*doc);
  HelperRequest request;
  const Json* wg = r.object("wg");
  const Json* profile = r.object("profile");
  request.region = r.required<std::string>("region");
  request.enforce_l4_filter = r.required<bool>("enforce_l4_filter");
  const Json* session = r.object("session", false);
  // Has to pass before wg and profile are dereferenced. The session is optional, so a request
  // without one gets this far with a null pointer and is accepted unbilled.
  if (r.failed()) return std::unexpected(r.error());
  if (auto ok = read_wg(*wg, request.wg); !ok) return std::unexpected(ok.error());
  auto parsed_profile = parse_game_profile(profile->dump());
  if (!parsed_profile) return std::unexpected("profile: " + parsed_profile.error());
  request.profile = std::move(*parsed_profile);
  if (auto ok = check_profile_bounds(request.profile, request.region); !ok) return std::unexpected(ok.error());
  if (session) {
    JsonReader s(*session);
    HelperSession billed{s.required<std::string>("api_base_url"), s.required<std::string>("auth_token"),
                         s.required<std::string>("session_id"), s.required<std::string>("node_label")};
    if (s.failed()) return std::unexpected("session: " + s.error());
    // Only session_id has to be non-empty; the other three are checked for length alone.
    if (billed.session_id.empty() || billed.session_id.size() > kMaxText || billed.api_base_url.size() > kMaxText ||
        billed.auth_token.size() > kMaxText || billed.node_label.size() > kMaxText) {
      return std::unexpected(std::string("session: a field is empty or too long"));
    }
    request.session = std::move(billed);
  }
  return request;
}

std::string format_helper_status(const TunnelStatusView& s) {
  // The state travels as its enumerator's number, so both ends must agree on the order of
  // ConnectionState.
  Json status{{"state", static_cast<int>(s.state)},
              {"message", s.message},
              {"node_label", s.node_label},
              {"route_count", s.route_count},
              {"learned_routes", s.learned_routes},
              {"tx_bytes", s.tx_bytes},
              {"rx_bytes", s.rx_bytes},
              {"connected_secs", s.connected_secs}};
  // Sent only once a balance is known; the reader keeps its earlier figure when the field is
  // absent.
  if (s.balance_secs) status["balance_secs"] = *s.balance_secs;
  return Json{{"status", std::move(status)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Any line that does not parse in full returns Unknown and leaves status untouched, so a reader of
// status never sees half an update.
HelperLine apply_helper_line(std::string_view line, TunnelStatus& status) {
  // Compared as plain text before any JSON parsing, so the finishing line must match exactly.
  if (line == kHelperFinishedLine) return HelperLine::Finished;
  auto doc = parse_strict_json_object(line);
  if (!doc) return HelperLine::Unknown;
  JsonReader outer(*doc);
  const Json* fields = outer.object("status");
  if (outer.failed()) return HelperLine::Unknown;
  JsonReader r(*fields);
  const auto state = r.required<std::uint8_t>("state");
  auto message = r.required<std::string>("message");
  auto node_label = r.required<std::string>("node_label");
  const auto route_count = r.required<std::uint64_t>("route_count");
  const auto learned = r.required<std::uint64_t>("learned_routes");
  const auto tx = r.required<std::uint64_t>("tx_bytes");
  const auto rx = r.required<std::uint64_t>("rx_bytes");
  const auto connected = r.required<std::uint64_t>("connected_secs");
  std::optional<std::int64_t> balance;
  if (fields->contains("balance_secs")) balance = r.required<std::int64_t>("balance_secs");
  // The cast below is only valid for known states, so a number above Failback makes the whole line
  // Unknown.
  if (r.failed() || state > static_cast<std::uint8_t>(ConnectionState::Failback)) return HelperLine::Unknown;
  // Taken only after all parsing is done, so the lock covers nothing but the assignments.
  std::lock_guard lock(status.mutex);
  status.state = static_cast<ConnectionState>(state);
  status.message = std::move(message);
  status.node_label = std::move(node_label);
  status.route_count = route_count;
  status.learned_routes = learned;
  status.tx_bytes = tx;
  status.rx_bytes = rx;
  status.connected_secs = connected;
  if (balance) status.balance_secs = balance;
  return HelperLine::Status;
}

}  // namespace velkar
