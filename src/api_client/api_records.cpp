/*
 * Reads successful reply bodies into typed records. Each public function hands read_record a
 * lambda that pulls fields by key from a JsonReader; the reader collects failure instead of
 * throwing, so the lambda runs on and read_record checks once at the end. A nested object gets its
 * own reader through read_nested, which passes an inner failure to the outer reader. A record is
 * therefore returned only when no reader has reported an error.
 */
#include "api_client/api_records.hpp"

#include "json/json_reader.hpp"
#include "json/strict_json.hpp"

namespace velkar {
namespace {

// Id, display name and the balance in seconds must be present; the other fields have fallbacks,
// and is_admin falls back to false, the lesser right.
UserInfo read_user(JsonReader& r) {
  UserInfo u;
  u.id = r.required<std::string>("id");
  u.username = r.optional<std::string>("username", "");
  u.display_name = r.required<std::string>("display_name");
  u.balance_secs = r.required<std::int64_t>("balance_secs");
  u.balance_hours = r.optional<double>("balance_hours", 0.0);
  u.is_admin = r.optional<bool>("is_admin", false);
  return u;
}

// Reads a nested object with its own reader; its error names the outer key too.
template <class T, class Fn>
T read_nested(JsonReader& outer, std::string_view key, const Json& value, Fn&& fn) {
  if (!value.is_object()) {
    // The failure is recorded in the outer reader and a default T returned. The caller may store
    // that value, because the whole record is dropped once the outer reader has failed.
    outer.fail("key `" + std::string(key) + "`: expected an object");
    return T{};
  }
  JsonReader inner(value);
  T out = fn(inner);
  // The inner reader ends with this function, so its error must be copied outwards or it would be
  // lost. A node without an id then reports "in `nodes[3]`: " followed by the inner text.
  if (inner.failed()) outer.fail("in `" + std::string(key) + "`: " + inner.error());
  return out;
}

// The fields that identify and reach a relay are required. Load figures, status and estimate have
// fallbacks, so a reply without them still gives a node, counted as online with 0 of 200 peers.
RelayNodeInfo read_node(JsonReader& r) {
  RelayNodeInfo n;
  n.id = r.required<std::string>("id");
  n.name = r.required<std::string>("name");
  n.region = r.required<std::string>("region");
  n.country = r.optional<std::string>("country", "");
  n.probe_ip = r.required<std::string>("probe_ip");
  n.public_key = r.required<std::string>("public_key");
  n.endpoint = r.required<std::string>("endpoint");
  n.status = r.optional<std::string>("status", "online");
  n.active_peers = r.optional<std::uint32_t>("active_peers", 0);
  n.max_peers = r.optional<std::uint32_t>("max_peers", 200);
  n.estimated_game_ms = r.optional<std::uint32_t>("estimated_game_ms", 160);
  n.recommended = r.optional<bool>("recommended", false);
  return n;
}

// Parses the body as one object and applies fn; the reader's first error wins.
template <class T, class Fn>
std::expected<T, std::string> read_record(std::string_view body, Fn&& fn) {
  // doc stays alive until fn has returned, so the Json pointers that fn gets from the reader are
  // used only while the document exists.
  auto doc = parse_strict_json_object(body);
  if (!doc) return std::unexpected(doc.error());
  JsonReader r(*doc);
  T out = fn(r);
  // Fields read before or after a failure are thrown away with out; no partly filled record leaves
  // here.
  if (r.failed()) return std::unexpected(r.error());
  return out;
}

}  // namespace

std::expected<RedeemResp, std::string> read_redeem_resp(std::string_view body) {
  return read_record<RedeemResp>(body, [](JsonReader& r) {
    RedeemResp out;
    out.token = r.required<std::string>("token");
    if (const Json* user = r.object("user")) out.user = read_nested<UserInfo>(r, "user", *user, read_user);
    return out;
  });
}

std::expected<BootstrapResponse, std::string> read_bootstrap_response(std::string_view body) {
  return read_record<BootstrapResponse>(body, [](JsonReader& r) {
    BootstrapResponse out;
    if (const Json* user = r.object("user")) out.user = read_nested<UserInfo>(r, "user", *user, read_user);
    if (const Json* nodes = r.array("nodes", false)) {
      // Stops at the first bad node, so the error names that index. Every entry is read before the
      // list is cut, which means a bad node beyond the limit still fails the whole reply.
      for (std::size_t i = 0; i < nodes->size() && !r.failed(); ++i) {
        out.nodes.push_back(
            read_nested<RelayNodeInfo>(r, "nodes[" + std::to_string(i) + "]", (*nodes)[i], read_node));
      }
      if (r.failed()) out.nodes.clear();
      // Counted before the cut, so the console lines can tell how many nodes the backend sent even
      // when fewer are kept.
      out.nodes_in_reply = out.nodes.size();
      // Keeps the first entries in the order of the reply; the recommended flag plays no part in
      // which ones stay.
      if (out.nodes.size() > kMaxNodesPerReply) out.nodes.resize(kMaxNodesPerReply);
    }
    return out;
  });
}

std::expected<StartSessionResp, std::string> read_start_session_resp(std::string_view body) {
  return read_record<StartSessionResp>(body, [](JsonReader& r) {
    StartSessionResp s;
    s.session_id = r.required<std::string>("session_id");
    s.node_id = r.required<std::string>("node_id");
    s.endpoint = r.required<std::string>("endpoint");
    s.server_public_key = r.required<std::string>("server_public_key");
    s.tunnel_ip = r.required<std::string>("tunnel_ip");
    // A prefix of 32 covers the tunnel address alone, so a reply without the key gives the
    // narrowest range.
    s.tunnel_prefix = r.optional<std::uint8_t>("tunnel_prefix", 32);
    s.mtu = r.optional<std::uint32_t>("mtu", 1380);
    s.keepalive_secs = r.optional<std::uint16_t>("keepalive_secs", 25);
    s.balance_secs = r.optional<std::int64_t>("balance_secs", 0);
    return s;
  });
}

std::expected<HeartbeatResp, std::string> read_heartbeat_resp(std::string_view body) {
  return read_record<HeartbeatResp>(body, [](JsonReader& r) {
    HeartbeatResp h;
    h.ok = r.required<bool>("ok");
    h.balance_secs = r.required<std::int64_t>("balance_secs");
    // The field has a longer name because "continue" is a C++ keyword. The fallback is true, so a
    // reply without the key does not end a running session.
    h.continue_session = r.optional<bool>("continue", true);
    return h;
  });
}

std::expected<StopSessionResp, std::string> read_stop_session_resp(std::string_view body) {
  return read_record<StopSessionResp>(body, [](JsonReader& r) {
    StopSessionResp s;
    // ok is only carried over: a reply with ok false still counts as a readable record, and the
    // caller has to look at it.
    s.ok = r.required<bool>("ok");
    s.total_billed_secs = r.optional<std::int64_t>("total_billed_secs", 0);
    s.balance_secs = r.optional<std::int64_t>("balance_secs", 0);
    return s;
  });
}

// Order id, pack and amount are required. The payment payload and QR rows may come back empty, so
// a caller must check them before drawing a code.
std::expected<TopupOrderResp, std::string> read_topup_order_resp(std::string_view body) {
  return read_record<TopupOrderResp>(body, [](JsonReader& r) {
    TopupOrderResp o;
    o.order_id = r.required<std::string>("order_id");
    o.pack_id = r.required<std::string>("pack_id");
    o.amount_thb = r.required<double>("amount_thb");
    o.hours = r.optional<std::int64_t>("hours", 0);
    o.grant_secs = r.optional<std::int64_t>("grant_secs", 0);
    o.promptpay_payload = r.optional<std::string>("promptpay_payload", "");
    o.status = r.optional<std::string>("status", "");
    o.qr_matrix = r.optional<std::vector<std::string>>("qr_matrix", {});
    return o;
  });
}

}  // namespace velkar
