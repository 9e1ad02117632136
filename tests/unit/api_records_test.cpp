/*
 * Checks the readers that turn backend JSON into records: what an absent key defaults to, that
 * given values survive unchanged, and that a bad document is refused with an error a maintainer
 * can trace. Each reader returns either the record or an error string, so the tests assert success
 * before looking inside. The sample user and node at the top are shared: the node is used as it
 * stands for the defaults and with one key added for two of the refusals.
 */
#include <gtest/gtest.h>

#include "api_client/api_records.hpp"

namespace velkar {
namespace {

// Leaves out username, balance_hours and is_admin, so the defaults test can see what the reader
// puts there.
constexpr const char* kUser = R"({"id":"u1","display_name":"Ann","balance_secs":7200})";
// Holds no key that has a default. Adding one here would stop the defaults test from testing it,
// and could duplicate a key that the refusal cases insert.
constexpr const char* kMinimalNode =
    R"({"id":"n1","name":"Frankfurt","region":"eu","probe_ip":"192.0.2.1","public_key":"K=","endpoint":"192.0.2.1:51820"})";

// The node text goes in raw as the single element of the list, so a malformed node reaches the
// reader untouched.
std::string bootstrap_with_node(const std::string& node) {
  return std::string(R"({"user":)") + kUser + R"(,"nodes":[)" + node + "]}";
}

TEST(ApiRecords, DefaultsFillOptionalKeys) {
  auto boot = read_bootstrap_response(bootstrap_with_node(kMinimalNode));
  ASSERT_TRUE(boot) << boot.error();
  EXPECT_EQ(boot->user.username, "");
  EXPECT_EQ(boot->user.balance_hours, 0.0);
  EXPECT_FALSE(boot->user.is_admin);
  // Stops the test here if the list is empty, since the next line indexes it.
  ASSERT_EQ(boot->nodes.size(), 1u);
  const RelayNodeInfo& n = boot->nodes[0];
  EXPECT_EQ(n.country, "");
  // Several defaults are not zero: a node that says nothing about itself counts as online, with
  // room for 200 peers and an estimate of 160 ms.
  EXPECT_EQ(n.status, "online");
  EXPECT_EQ(n.active_peers, 0u);
  EXPECT_EQ(n.max_peers, 200u);
  EXPECT_EQ(n.estimated_game_ms, 160u);
  EXPECT_FALSE(n.recommended);

  auto start = read_start_session_resp(
      R"({"session_id":"s","node_id":"n1","endpoint":"e:1","server_public_key":"K=","tunnel_ip":"10.7.0.2"})");
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(start->tunnel_prefix, 32);
  EXPECT_EQ(start->mtu, 1380u);
  EXPECT_EQ(start->keepalive_secs, 25);
  EXPECT_EQ(start->balance_secs, 0);

  // A reply without "continue" lets the session go on; ending it takes an explicit false, as the
  // full-record test shows.
  auto beat = read_heartbeat_resp(R"({"ok":true,"balance_secs":3600})");
  ASSERT_TRUE(beat);
  EXPECT_TRUE(beat->continue_session);
  EXPECT_EQ(beat->balance_secs, 3600);

  auto stop = read_stop_session_resp(R"({"ok":true})");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->total_billed_secs, 0);
  EXPECT_EQ(stop->balance_secs, 0);

  auto order = read_topup_order_resp(R"({"order_id":"o","pack_id":"p","amount_thb":99})");
  ASSERT_TRUE(order) << order.error();
  EXPECT_EQ(order->amount_thb, 99.0);
  EXPECT_TRUE(order->qr_matrix.empty());

  // A missing node list is an empty list, not an error, whereas a missing user is refused.
  auto no_nodes = read_bootstrap_response(std::string(R"({"user":)") + kUser + "}");
  ASSERT_TRUE(no_nodes);
  EXPECT_TRUE(no_nodes->nodes.empty());
}

TEST(ApiRecords, FullRecordsKeepEveryValue) {
  // The unknown key "extra", with an array and a null nested in it, must be skipped without
  // upsetting the keys after it. The balance of -5 must come through negative, neither refused nor
  // raised to zero.
  auto login = read_redeem_resp(
      R"({"token":"tk","extra":{"x":[1,null]},"user":{"id":"u","username":"ann","display_name":"Ann",)"
      R"("balance_secs":-5,"balance_hours":1.5,"is_admin":true}})");
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ(login->token, "tk");
  EXPECT_EQ(login->user.username, "ann");
  EXPECT_EQ(login->user.balance_secs, -5);
  EXPECT_EQ(login->user.balance_hours, 1.5);
  EXPECT_TRUE(login->user.is_admin);

  auto beat = read_heartbeat_resp(R"({"ok":false,"balance_secs":0,"continue":false})");
  ASSERT_TRUE(beat);
  EXPECT_FALSE(beat->continue_session);

  auto order = read_topup_order_resp(
      R"({"order_id":"o","pack_id":"p","amount_thb":149.5,"hours":30,"grant_secs":108000,)"
      R"("promptpay_payload":"000201","status":"pending","qr_matrix":["101","010"]})");
  ASSERT_TRUE(order);
  EXPECT_EQ(order->qr_matrix, (std::vector<std::string>{"101", "010"}));
  EXPECT_EQ(order->grant_secs, 108000);
}

TEST(ApiRecords, RefusedDocumentsNameTheKey) {
  struct Case {
    const char* name;
    std::expected<bool, std::string> got;
    const char* key_in_error;  // or, for a document refused as a whole, what is wrong with it
  };
  // Brings the readers' different result types down to one, so they fit in a single table. The
  // record is dropped and just the error text is kept.
  auto ok = [](const auto& r) -> std::expected<bool, std::string> {
    if (r) return true;
    return std::unexpected(r.error());
  };
  // Position 1 is right after the opening brace, so the text becomes {"max_peers":-1,"id":"n1",
  // and so on. The trailing comma in the inserted piece is what keeps it valid JSON.
  std::string node_neg_peers = std::string(kMinimalNode).insert(1, R"("max_peers":-1,)");
  std::string node_frac_ms = std::string(kMinimalNode).insert(1, R"("estimated_game_ms":12.5,)");
  std::string node_no_key = R"({"id":"n1","name":"x","region":"eu","probe_ip":"p","endpoint":"e"})";
  // Numbers must fit the field as written: 300 is refused as a prefix length, 12.5 as whole
  // milliseconds, and 1e3 as a balance although it equals 1000. A null or a quoted number is no
  // substitute for the expected type, and a repeated key is an error rather than a choice between
  // the two values.
  const Case cases[] = {
      {"bootstrap without user", ok(read_bootstrap_response(R"({"nodes":[]})")), "user"},
      {"negative max_peers", ok(read_bootstrap_response(bootstrap_with_node(node_neg_peers))), "max_peers"},
      {"fractional ms", ok(read_bootstrap_response(bootstrap_with_node(node_frac_ms))), "estimated_game_ms"},
      {"node without public_key", ok(read_bootstrap_response(bootstrap_with_node(node_no_key))), "public_key"},
      {"tunnel_prefix 300",
       ok(read_start_session_resp(R"({"session_id":"s","node_id":"n","endpoint":"e","server_public_key":"k",)"
                                  R"("tunnel_ip":"t","tunnel_prefix":300})")),
       "tunnel_prefix"},
      {"heartbeat without balance", ok(read_heartbeat_resp(R"({"ok":true})")), "balance_secs"},
      {"order without amount", ok(read_topup_order_resp(R"({"order_id":"o","pack_id":"p"})")), "amount_thb"},
      {"duplicate token", ok(read_redeem_resp(std::string(R"({"token":"a","token":"b","user":)") + kUser + "}")),
       "token"},
      {"null display_name",
       ok(read_redeem_resp(R"({"token":"a","user":{"id":"u","display_name":null,"balance_secs":1}})")),
       "display_name"},
      {"balance as text", ok(read_heartbeat_resp(R"({"ok":true,"balance_secs":"5"})")), "balance_secs"},
      {"exponent integer", ok(read_heartbeat_resp(R"({"ok":true,"balance_secs":1e3})")), "balance_secs"},
      {"qr row not text", ok(read_topup_order_resp(R"({"order_id":"o","pack_id":"p","amount_thb":1,"qr_matrix":[1]})")),
       "qr_matrix"},
      {"trailing garbage", ok(read_stop_session_resp(R"({"ok":true} x)")), "expected end of input"},
      {"array document", ok(read_stop_session_resp(R"([{"ok":true}])")), "expected a JSON object"},
      {"empty body", ok(read_stop_session_resp("")), "unexpected end of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must end the test on failure, because the next line calls error(), which is valid only when
    // there is no value.
    ASSERT_FALSE(c.got.has_value());
    // Looks for the key anywhere in the error, so the wording around it can change freely as long
    // as the key is still named.
    EXPECT_NE(c.got.error().find(c.key_in_error), std::string::npos) << c.got.error();
  }
}

}  // namespace
}  // namespace velkar
