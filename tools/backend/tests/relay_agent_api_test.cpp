// The backend's side of relay agents: who may fetch a node's peer set, what
// the set holds, and how a silent agent takes its node offline; on both stores,
// with the service and the agents' endpoint on connections of their own.
#include <gtest/gtest.h>

#include "relay/agent_api.hpp"
#include "relay/agent_secret.hpp"
#include "relay/agent_status.hpp"
#include "relay/agent_store.hpp"
#include "service/accounts.hpp"
#include "service/nodes.hpp"
#include "service/secrets.hpp"
#include "service_fixture.hpp"
#include "store/store_schema.hpp"

namespace velkar::backend {
namespace {

using namespace velkar::backend::testing;

// This one is in seconds and the next in milliseconds, hence the factor of 1000 where both reach
// AgentApi.
constexpr std::int64_t kTimeout = 90;
constexpr std::int64_t kOfflineMs = 15'000;
constexpr const char* kKeyA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
constexpr const char* kKeyB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=";

// Runs against one store through three connections: the service's, the one the agent endpoint
// owns, and side, which the test uses to prepare and inspect rows. What one side writes must
// therefore be visible in the store itself and cannot be passed along in memory.
class RelayAgents : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    VELKAR_SKIP_WITHOUT(store);
    // The member initialiser opened this connection before SetUp ran, so its failure can first be
    // reported here.
    ASSERT_TRUE(side) << side.error();
    auto own = open_store(store.location());
    ASSERT_TRUE(own) << own.error();
    // Sessions count as heard from for 90'000 ms, and a recorded check-in may grow 5000 ms old
    // before it is written again. That is a third of the offline window, so skipping a write does
    // not by itself make a working agent look silent.
    api = std::make_unique<AgentApi>(std::move(*own), clock, kTimeout * 1000, kOfflineMs / 3);
    // Both nodes are alike except that only agent-node gets an agent below; plain-node shows what
    // happens without one.
    for (const char* id : {"agent-node", "plain-node"}) {
      Node n{.id = id, .name = id, .region = "eu", .probe_ip = "192.0.2.1", .public_key = kKeyA,
             .endpoint = "192.0.2.1:51820"};
      ASSERT_TRUE(save_node(*side, n));
    }
    // The store receives the digest, while check_in presents the secret itself.
    ASSERT_TRUE(agent_store(*side)->register_agent("agent-node", token_digest(secret), 1));
  }

  // Writes the user and a token directly through the side connection and returns the token, ready
  // for start and statuses.
  std::string account(const std::string& name) {
    auto user = insert_user(*side, NewUser{name, name, "", 3600}, 1);
    EXPECT_TRUE(user);
    return *issue_token(*side, user->id, 1);
  }
  ApiResult start(const std::string& token, const char* key, const char* node = "agent-node") {
    return service->start_session(Json{{"game_id", "g"}, {"region", "eu"}, {"node_id", node},
                                       {"client_public_key", key}, {"client_version", "0.4.0"}},
                                  token);
  }
  // One poll by an agent: the node it claims to be, whether its interface works, and the secret it
  // presents.
  ApiResult check_in(const std::string& presented, const char* node = "agent-node", bool relay_ok = true) {
    return api->peers(Json{{"node_id", node}, {"relay_ok", relay_ok}}, presented);
  }
  // Node id to status as a signed-in client sees them in the bootstrap reply, which is where an
  // agent's silence has to show.
  std::map<std::string, std::string> statuses(const std::string& token) {
    std::map<std::string, std::string> out;
    auto reply = service->bootstrap(token);
    EXPECT_TRUE(reply) << reply.error().message;
    if (!reply) return out;
    for (const Json& n : (*reply)["nodes"]) out[n["id"]] = n["status"];
    return out;
  }

  TestStore store{GetParam()};
  ManualClock clock{1'000'000'000};
  std::unique_ptr<Service> service =
      make_service(store, clock,
                   ServiceConfig{.session_timeout_secs = kTimeout, .password_iterations = 1000,
                                 .agent_offline_ms = kOfflineMs},
                   [](const Node&) { return nullptr; });
  std::expected<Database, std::string> side = open_side(store);
  std::unique_ptr<AgentApi> api;
  std::string secret = new_agent_secret();
};

TEST_P(RelayAgents, OnlyTheNodesOwnSecretFetchesItsPeers) {
  std::string other = new_agent_secret();
  // This agent is registered under an id of its own, so its secret is genuine but belongs to
  // another node.
  ASSERT_TRUE(agent_store(*side)->register_agent("plain-node-2", token_digest(other), 1));
  const std::pair<std::string, const char*> refused[] = {
      {"", "no secret"},
      {new_agent_secret(), "another secret"},
      {secret.substr(0, 40), "part of the secret"},
      {token_digest(secret), "the stored digest itself"},
  };
  for (const auto& [presented, what] : refused) {
    auto r = check_in(presented);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().status, 401) << what;
  }
  // A known secret is not enough; it has to belong to the node named in the request.
  EXPECT_EQ(check_in(other).error().status, 401) << "another node's secret";
  EXPECT_EQ(check_in(secret, "plain-node").error().status, 401) << "a node without an agent";
  // An unknown node gets the same 401 as a node without an agent, while a request that names no
  // node at all is malformed and gets 400.
  EXPECT_EQ(check_in(secret, "no-such-node").error().status, 401);
  EXPECT_EQ(api->peers(Json{{"relay_ok", true}}, secret).error().status, 400) << "no node_id";
  EXPECT_TRUE(check_in(secret));
}

TEST_P(RelayAgents, ThePeerSetIsTheNodesRunningSessionsStillHeardFrom) {
  // Without this first check-in the node would count as offline and the session starts below would
  // be refused with 503.
  ASSERT_TRUE(check_in(secret));
  std::string a = account("alice"), b = account("bob"), c = account("carol");
  auto sa = start(a, kKeyA);
  auto sb = start(b, kKeyB);
  ASSERT_TRUE(sa && sb);
  // Carol's session runs on the other node, so her key must be missing from the set compared
  // below.
  ASSERT_TRUE(start(c, "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCA=", "plain-node"));
  auto set = check_in(secret);
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (Json{{"node_id", "agent-node"},
                        {"peers",
                         {{{"public_key", kKeyA}, {"allowed_ip", "10.66.0.2/32"}},
                          {{"public_key", kKeyB}, {"allowed_ip", "10.66.0.3/32"}}}}}));
  ASSERT_TRUE(service->stop_session(Json{{"session_id", (*sa)["session_id"]}, {"reason", "user_disconnect"},
                                         {"tx_bytes", 0}, {"rx_bytes", 0}},
                                    a));
  EXPECT_EQ((*check_in(secret))["peers"].size(), 1u) << "a stopped session's peer goes";
  // Past the timeout without a heartbeat the peer goes even before the sweep
  // records the expiry.
  clock.advance_ms(kTimeout * 1000 + 1);
  // Bob's session is still recorded as running, but one millisecond past 90 seconds without a
  // heartbeat is enough to leave it out.
  EXPECT_EQ((*check_in(secret))["peers"], Json::array());
}

TEST_P(RelayAgents, ASilentOrFailingAgentTakesItsNodeOffline) {
  std::string a = account("alice");
  using Statuses = std::map<std::string, std::string>;
  // The node was saved as online, yet an agent that is registered and has never checked in makes
  // it offline. The node without an agent keeps its saved status.
  EXPECT_EQ(statuses(a), (Statuses{{"agent-node", "offline"}, {"plain-node", "online"}})) << "never checked in";
  auto refused = start(a, kKeyA);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 503);
  EXPECT_EQ(refused.error().code, "node_unavailable");

  ASSERT_TRUE(check_in(secret));
  EXPECT_EQ(statuses(a)["agent-node"], "online");
  EXPECT_TRUE(start(a, kKeyA));
  // The window includes its end: at exactly 15'000 ms the node is still online, and one
  // millisecond later it is not.
  clock.advance_ms(kOfflineMs);
  EXPECT_EQ(statuses(a)["agent-node"], "online") << "still within the window";
  clock.advance_ms(1);
  EXPECT_EQ(statuses(a)["agent-node"], "offline");
  // This check-in is on time, so only the reported interface failure can keep the node offline.
  ASSERT_TRUE(check_in(secret, "agent-node", /*relay_ok=*/false));
  EXPECT_EQ(statuses(a)["agent-node"], "offline") << "the agent says its interface fails";
  ASSERT_TRUE(check_in(secret));
  EXPECT_EQ(statuses(a)["agent-node"], "online");
}

TEST_P(RelayAgents, ACheckInIsWrittenOnlyWhenTheRecordedOneGrowsOld) {
  // Reads the time from the store through the side connection, so it shows what was written and
  // not what the endpoint may remember.
  auto recorded = [&] { return (*agent_store(*side)->agent_states())["agent-node"].last_check_in_ms; };
  const std::int64_t t0 = clock.now_ms();
  ASSERT_TRUE(check_in(secret));
  EXPECT_EQ(recorded(), t0);
  // Exactly 5000 ms old still counts as fresh; the last step below goes to 5001 ms and gets its
  // write although relay_ok has not changed.
  clock.advance_ms(kOfflineMs / 3);
  ASSERT_TRUE(check_in(secret));
  EXPECT_EQ(recorded(), t0) << "fresh enough: no write";
  ASSERT_TRUE(check_in(secret, "agent-node", /*relay_ok=*/false));
  EXPECT_EQ(recorded(), clock.now_ms()) << "news about the interface is written at once";
  clock.advance_ms(kOfflineMs / 3 + 1);
  ASSERT_TRUE(check_in(secret, "agent-node", /*relay_ok=*/false));
  EXPECT_EQ(recorded(), clock.now_ms());
}

INSTANTIATE_TEST_SUITE_P(Stores, RelayAgents, ::testing::Values(StoreKind::sqlite, StoreKind::postgresql),
                         store_kind_name);

TEST(AgentStatus, AnOperatorsStatusStands) {
  std::vector<Node> nodes(3);
  nodes[0].id = "quiet";
  nodes[1].id = "maintained";
  nodes[1].status = "maintenance";
  nodes[2].id = "no-agent";
  // An empty AgentState stands for an agent that has not checked in. With the clock at 1000 and a
  // window of 15'000, an age counted from zero would still pass, so it must be offline for another
  // reason than age.
  std::map<std::string, AgentState> agents{{"quiet", {}}, {"maintained", {}}};
  apply_agent_status(agents, nodes, 1000, 15'000);
  EXPECT_EQ(nodes[0].status, "offline");
  // Silence does not replace the maintenance status, although this node's agent is as quiet as the
  // first one's.
  EXPECT_EQ(nodes[1].status, "maintenance");
  // A node missing from the agents map is left as it was.
  EXPECT_EQ(nodes[2].status, "online");
}

}  // namespace
}  // namespace velkar::backend
