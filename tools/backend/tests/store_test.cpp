// The store as several service instances share it, on SQLite and on
// PostgreSQL: schema versions applied once however many open it at once,
// sign-in attempts, trials and tokens counted and valid on every instance,
// one running session per account under parallel starts, and the copy of a
// store into another checked by counts and balances; relay agents' records
// written and read through any connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "service/accounts.hpp"
#include "service/invites.hpp"
#include "service/nodes.hpp"
#include "relay/agent_store.hpp"
#include "service_fixture.hpp"
#include "store/store_copy.hpp"
#include "store/store_schema.hpp"

namespace velkar::backend {
namespace {

using namespace velkar::backend::testing;

constexpr const char* kKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// Returns the first column of the first row, so the query has to yield a row. COUNT does that even
// over an empty table, where it gives 0.
std::int64_t count(Database& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st) << st.error();
  auto row = st->step();
  EXPECT_TRUE(row && *row);
  return st->integer(0);
}

// GoogleTest builds a new fixture for each case and store kind, so every case starts with its own
// store, clock and relay. Services made by instance() share these three, and that shared store is
// how one instance sees what another did. Services are locals of the test body, so they are gone
// before the fixture's store is removed.
class StoreShared : public ::testing::TestWithParam<StoreKind> {
 protected:
  // The skip has to happen here: when SetUp skips, GoogleTest does not run the test body, which
  // would otherwise work with an empty location.
  void SetUp() override { VELKAR_SKIP_WITHOUT(store); }
  std::unique_ptr<Service> instance(ServiceConfig config = {}) {
    // A config left at the default gets 1000 iterations, which makes each password hash cheaper. A
    // case that sets any other number keeps it.
    if (config.password_iterations == kDefaultPasswordIterations) config.password_iterations = 1000;
    return make_service(store, clock, config, relay.factory());
  }
  // A further connection to the same store, beside those of the services, for preparing rows and
  // checking results. The result is dereferenced unchecked, so the store must be reachable.
  Database side() { return std::move(*Database::connect(store.location())); }

  TestStore store{GetParam()};
  ManualClock clock{1'000'000'000};
  RecordingRelay relay;
};

TEST_P(StoreShared, InstancesStartingAtOnceApplyEachSchemaVersionOnce) {
  std::vector<std::thread> starting;
  // Atomic because the six threads increment it concurrently; it is read after all of them are
  // joined.
  std::atomic<int> opened{0};
  for (int i = 0; i < 6; ++i) {
    starting.emplace_back([&] {
      auto db = open_store(store.location());
      EXPECT_TRUE(db) << db.error();
      if (db) ++opened;
    });
  }
  for (std::thread& t : starting) t.join();
  EXPECT_EQ(opened, 6);
  Database db = side();
  // The two kinds record versions differently: PostgreSQL has a row per version in
  // schema_migrations, SQLite a single number in user_version.
  if (GetParam() == StoreKind::postgresql) {
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM schema_migrations"), latest_schema_version());
    // Total and distinct counts are both needed. With three versions, rows 1, 2, 2 would pass the
    // total of 3 but give only 2 distinct versions.
    EXPECT_EQ(count(db, "SELECT COUNT(DISTINCT version) FROM schema_migrations"), latest_schema_version());
  } else {
    EXPECT_EQ(count(db, "PRAGMA user_version"), latest_schema_version());
  }
}

TEST_P(StoreShared, SignInAttemptsAreCountedAcrossInstances) {
  ServiceConfig config{.auth_attempts = 4, .auth_window_secs = 60};
  auto a = instance(config);
  auto b = instance(config);
  Json wrong{{"username", "nobody1"}, {"password", "wrong12"}};
  for (int i = 0; i < 4; ++i) {
    // Even rounds go to b and odd ones to a, so each instance handles two attempts. Neither
    // reaches the limit of 4 from its own share; only the count in the shared store does.
    auto r = (i % 2 ? a : b)->login(wrong, "198.51.100.7");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 401) << i;
  }
  for (Service* s : {a.get(), b.get()}) {
    auto r = s->login(wrong, "198.51.100.7");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 429);
    // The clock has not moved since the first attempt, so the whole 60 second window is still left
    // to wait.
    EXPECT_EQ(r.error().retry_after_secs, 60);
  }
  EXPECT_EQ(a->login(wrong, "198.51.100.8").error().status, 401) << "another address has its own count";
  // One millisecond more than the 60 second window, so the earlier attempts no longer count and
  // the answer is 401 again instead of 429.
  clock.advance_ms(60'001);
  EXPECT_EQ(b->login(wrong, "198.51.100.7").error().status, 401) << "the window has passed";
}

TEST_P(StoreShared, TrialsAndTokensHoldOnEveryInstance) {
  auto a = instance({.trial_hours = 2, .trials_per_address_per_day = 1});
  auto b = instance({.trial_hours = 2, .trials_per_address_per_day = 1});
  auto first = a->register_account(Json{{"username", "first"}, {"password", "secret1"}}, "203.0.113.5");
  auto second = b->register_account(Json{{"username", "second"}, {"password", "secret1"}}, "203.0.113.5");
  ASSERT_TRUE(first && second);
  // Two trial hours are 2 * 3600 = 7200 seconds. The second account is still created, but with
  // nothing on it, since its address has used its one trial for the day.
  EXPECT_EQ((*first)["user"]["balance_secs"], 7200);
  EXPECT_EQ((*second)["user"]["balance_secs"], 0) << "the address's trial was given by the other instance";
  // A fresh address is used so that the taken name, not the address's trial limit, is what this
  // registration meets.
  EXPECT_FALSE(b->register_account(Json{{"username", "first"}, {"password", "secret1"}}, "203.0.113.6"))
      << "the name is taken on every instance";

  std::string token = (*first)["token"];
  EXPECT_TRUE(b->bootstrap(token)) << "a token from one instance works on the other";
  EXPECT_TRUE(b->logout(token));
  auto refused = a->bootstrap(token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401) << "revoked on one instance, refused on the other";
}

TEST_P(StoreShared, ParallelStartsThroughEveryInstanceLeaveOneRunningSession) {
  // The 40 starts move the clock by 40 * 37 = 1480 ms in all, well under this 10 second timeout,
  // so no session grows old enough to time out during the race.
  auto a = instance({.session_timeout_secs = 10});
  auto b = instance({.session_timeout_secs = 10});
  Database db = side();
  for (const char* id : {"n1", "n2"}) {
    ASSERT_TRUE(save_node(db, Node{.id = id, .name = id, .region = "eu", .probe_ip = "192.0.2.1",
                                   .public_key = kKey, .endpoint = "192.0.2.1:51820"}));
  }
  auto user = insert_user(db, NewUser{"racer", "racer", "", 3600}, 1);
  ASSERT_TRUE(user);
  std::string token = *issue_token(db, user->id, 1);
  std::vector<std::thread> racers;
  for (int t = 0; t < 4; ++t) {
    racers.emplace_back([&, t] {
      // Two threads drive each instance, all with the same token, so starts collide both within
      // one service and between the two.
      Service& s = t % 2 ? *a : *b;
      for (int i = 0; i < 10; ++i) {
        // The number runs from 100 to 139, so each start has its own key. One letter, three
        // digits, 39 fillers and the equals sign make 44 characters, the base64 length of 32
        // bytes.
        std::string key = "K" + std::to_string(t * 10 + i + 100) + std::string(39, 'A') + "=";
        (void)s.start_session(Json{{"game_id", "g"}, {"region", "eu"}, {"node_id", i % 2 ? "n1" : "n2"},
                                   {"client_public_key", key}, {"client_version", "0.4.0"}},
                              token);
        clock.advance_ms(37);
      }
    });
  }
  for (std::thread& t : racers) t.join();
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sessions WHERE state = 'active'"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sessions"), 40) << "no start was refused by a race";
  // Each second billed to a session must have left the balance exactly once. If two racing starts
  // overwrote each other's balance update, the sum would no longer be the 3600 seconds the account
  // began with.
  EXPECT_EQ(count(db, "SELECT balance_secs FROM users WHERE username = 'racer'") +
                count(db, "SELECT SUM(billed_secs) FROM sessions"),
            3600)
      << "credit taken equals seconds billed";
}

TEST_P(StoreShared, ACopyKeepsEveryRowAndBalance) {
  {
    auto a = instance({.trial_hours = 1});
    Database db = side();
    ASSERT_TRUE(save_node(db, Node{.id = "n1", .name = "n1", .region = "eu", .probe_ip = "192.0.2.1",
                                   .public_key = kKey, .endpoint = "192.0.2.1:51820"}));
    ASSERT_TRUE(save_invite(db, Invite{"BETA", 5, 600}, 1));
    for (int i = 0; i < 5; ++i) {
      auto r = a->register_account(
          Json{{"username", "copy" + std::to_string(i)}, {"password", "secret1"}, {"invite_code", "BETA"}},
          "192.0.2." + std::to_string(10 + i));
      ASSERT_TRUE(r);
      std::string token = (*r)["token"];
      std::string key = "K" + std::to_string(100 + i) + std::string(39, 'A') + "=";
      auto started = a->start_session(Json{{"game_id", "g"}, {"region", "eu"}, {"node_id", "n1"},
                                           {"client_public_key", key}, {"client_version", "0.4.0"}},
                                      token);
      ASSERT_TRUE(started);
      // Session i runs 1500 + 700 * i ms before its heartbeat, from 1500 to 4300 ms, so the
      // sessions differ in length and the billed total checked after the copy can be above zero.
      clock.advance_ms(1500 + 700 * i);
      // Accounts 1 and 3 place an order, so the source holds accounts both with and without one.
      if (i % 2) {
        ASSERT_TRUE(a->create_order(Json{{"pack_id", "starter_30h"}}, token));
      }
      Json beat{{"session_id", (*started)["session_id"]}, {"tx_bytes", 1}, {"rx_bytes", 1}, {"ping_ms", 30},
                {"jitter_ms", 0.5}};
      ASSERT_TRUE(a->heartbeat(beat, token));
    }
    // After the starts: a node whose agent has not checked in takes none.
    ASSERT_TRUE(agent_store(db)->register_agent("n1", "digest", 1));
    ASSERT_TRUE(agent_store(db)->record_check_in("n1", 2, false, 0));
  }
  Database from = side();
  // The copy goes to the other kind of store when both are here, else to a second one of the same.
  TestStore target(GetParam() == StoreKind::sqlite && PgTestServer::get().why().empty() ? StoreKind::postgresql
                                                                                         : StoreKind::sqlite);
  ASSERT_FALSE(target.location().empty()) << target.why();
  // Opening the target applies the schema, so the copy finds the tables in place and without rows.
  auto to = open_store(target.location());
  ASSERT_TRUE(to) << to.error();
  auto copied = copy_store(from, *to);
  ASSERT_TRUE(copied) << copied.error();
  // Totals are taken from the source separately, so the copy's own report is checked against what
  // the source holds.
  auto source = store_totals(from);
  ASSERT_TRUE(source);
  EXPECT_EQ(*copied, *source);
  // Tables are reported in a fixed order with users second; changing that order breaks this line.
  EXPECT_EQ(copied->rows[1], (std::pair<std::string, std::int64_t>{"users", 5}));
  EXPECT_GT(copied->billed_secs, 0);

  auto listed = list_sessions(*to, "", false);
  auto original = list_sessions(from, "", false);
  ASSERT_TRUE(listed && original);
  ASSERT_EQ(listed->size(), original->size());
  for (std::size_t i = 0; i < listed->size(); ++i) {
    // Rows are compared position by position, so the copy must keep the listing order as well as
    // the contents.
    EXPECT_EQ(session_json((*listed)[i]), session_json((*original)[i])) << i;
  }
  auto agents = agent_store(*to)->agent_states();
  ASSERT_TRUE(agents) << agents.error();
  EXPECT_EQ((*agents)["n1"].last_check_in_ms, 2);
  EXPECT_FALSE((*agents)["n1"].relay_ok);
  EXPECT_EQ(*agent_store(*to)->secret_digest("n1"), std::optional<std::string>("digest")) << "the agent keeps its secret";
  // The target now has rows, so a second copy must be refused rather than add to them or replace
  // them.
  auto again = copy_store(from, *to);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("not empty"), std::string::npos) << again.error();
}

// Agents registered by the admin command on one connection and checking in
// through instances on others: every connection sees one record per node.
TEST_P(StoreShared, AgentRecordsAreOnePerNodeOnEveryConnection) {
  // Brings the schema up first; the connection it returns is dropped at once, and a and b then
  // connect to the prepared store.
  ASSERT_TRUE(open_store(store.location()));
  Database a = side();
  Database b = side();
  auto on_a = agent_store(a);
  auto on_b = agent_store(b);
  auto registered = on_a->register_agent("n1", "digest-1", 5);
  ASSERT_TRUE(registered) << registered.error();
  ASSERT_TRUE(on_b->register_agent("n1", "digest-2", 9)) << "a new secret replaces the old one";
  EXPECT_EQ(*on_a->secret_digest("n1"), std::optional<std::string>("digest-2"));
  // An unknown node is not an error: the call succeeds and holds no digest.
  EXPECT_EQ(*on_a->secret_digest("n2"), std::nullopt);
  EXPECT_EQ(count(a, "SELECT COUNT(*) FROM node_agents"), 1);
  EXPECT_EQ(count(a, "SELECT registered_at_ms FROM node_agents"), 5) << "re-registering keeps the first time";

  // A check-in is written when the record is older than `fresh_since` or says otherwise.
  struct CheckIn {
    Database* via;
    std::int64_t now_ms;
    bool relay_ok;
    std::int64_t fresh_since_ms;
    std::int64_t recorded_ms;
    const char* why;
  };
  // The rows run in order, each starting from the record the last one left. At 2000 the record of
  // 1000 is newer than 500 and the flag is the same, so 1000 stays. At 2500 the flag changes, so
  // it is written. At 3000 the record of 2500 is older than 2600, so it is written though the flag
  // is unchanged.
  const CheckIn check_ins[] = {
      {&a, 1000, true, 0, 1000, "the first check-in"},
      {&b, 2000, true, 500, 1000, "fresh enough"},
      {&b, 2500, false, 500, 2500, "news about the interface"},
      {&a, 3000, false, 2600, 3000, "grown old"},
  };
  for (const CheckIn& c : check_ins) {
    ASSERT_TRUE(agent_store(*c.via)->record_check_in("n1", c.now_ms, c.relay_ok, c.fresh_since_ms));
    // Read back through b whichever connection wrote, so a check-in made through a must be visible
    // on the other connection.
    auto states = on_b->agent_states();
    ASSERT_TRUE(states) << states.error();
    EXPECT_EQ((*states)["n1"].last_check_in_ms, c.recorded_ms) << c.why;
    EXPECT_EQ((*states)["n1"].relay_ok, c.relay_ok) << c.why;
  }
  ASSERT_TRUE(on_a->record_check_in("n2", 4000, true, 0)) << "a node without an agent changes nothing";
  EXPECT_EQ(on_b->agent_states()->size(), 1u);

  // The return value tells whether a record was removed, so the second removal, through the other
  // connection, gives false.
  EXPECT_EQ(on_b->remove_agent("n1"), true);
  EXPECT_EQ(on_a->remove_agent("n1"), false);
  EXPECT_EQ(*on_a->secret_digest("n1"), std::nullopt);
}

// The peers a node's agent is handed: its running sessions heard from lately,
// in the order they started, whichever instance started them.
TEST_P(StoreShared, WantedPeersAreTheNodesRecentRunningSessions) {
  auto a = instance({.session_timeout_secs = 60});
  auto b = instance({.session_timeout_secs = 60});
  Database db = side();
  for (const char* id : {"n1", "n2"}) {
    ASSERT_TRUE(save_node(db, Node{.id = id, .name = id, .region = "eu", .probe_ip = "192.0.2.1",
                                   .public_key = kKey, .endpoint = "192.0.2.1:51820"}));
  }
  std::vector<std::string> keys;
  std::vector<Json> started;
  std::vector<std::string> tokens;
  for (int i = 0; i < 4; ++i) {
    // Each session gets its own account, because an account can have just one running session and
    // a second start would end the first.
    auto user = insert_user(db, NewUser{"peer" + std::to_string(i), "p", "", 3600}, 1);
    ASSERT_TRUE(user);
    tokens.push_back(*issue_token(db, user->id, 1));
    keys.push_back("P" + std::to_string(100 + i) + std::string(39, 'A') + "=");
    auto r = (i % 2 ? a : b)->start_session(Json{{"game_id", "g"}, {"region", "eu"}, {"node_id", i == 3 ? "n2" : "n1"},
                                                 {"client_public_key", keys.back()}, {"client_version", "0.4.0"}},
                                            tokens.back());
    ASSERT_TRUE(r) << r.error().message;
    started.push_back(*r);
    // Starts are a second apart, which gives the peers a definite order and lets a cut-off time
    // fall between them.
    clock.advance_ms(1000);
  }
  // Session 1 is stopped and session 3 is on n2, which leaves sessions 0 and 2 as the peers of n1.
  ASSERT_TRUE(a->stop_session(Json{{"session_id", started[1]["session_id"]}, {"reason", "user_disconnect"},
                                   {"tx_bytes", 0}, {"rx_bytes", 0}},
                              tokens[1]));
  auto peers = agent_store(db)->wanted_peers("n1", 0);
  ASSERT_TRUE(peers) << peers.error();
  ASSERT_EQ(peers->size(), 2u);
  EXPECT_EQ((*peers)[0].public_key, keys[0]);
  EXPECT_EQ((*peers)[1].public_key, keys[2]);
  EXPECT_NE((*peers)[0].tunnel_ip, (*peers)[1].tunnel_ip);
  // The clock stands 4000 ms after the first start, so the cut-off is at 1500 ms. Session 0, last
  // heard from at 0, falls out; session 2, started at 2000, stays.
  EXPECT_EQ(agent_store(db)->wanted_peers("n1", clock.now_ms() - 2500)->size(), 1u) << "only those heard from since";
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreShared, ::testing::Values(StoreKind::sqlite, StoreKind::postgresql),
                         store_kind_name);

// A file from before schema versions were recorded opens as it is, keeps its
// rows and gains only what later versions add.
TEST(SqliteStore, AFileFromBeforeVersionsOpensUnchanged) {
  TempDir dir;
  std::string path = dir.file("old.db");
  {
    auto db = open_store(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(insert_user(*db, NewUser{"keeper", "Keeper", "", 42}, 1));
    // Relay agents' records came before the auth_attempts table and its version.
    ASSERT_TRUE(agent_store(*db)->register_agent("n1", "digest", 1));
    // Turns a current file into an old one. Version 0 is also what SQLite reports for a new file,
    // so the number alone does not tell an old file with rows from an empty one.
    ASSERT_TRUE(db->exec("DROP TABLE auth_attempts; PRAGMA user_version = 0;"));
  }
  auto db = open_store(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(count(*db, "PRAGMA user_version"), latest_schema_version());
  EXPECT_EQ((*find_user_by_name(*db, "keeper"))->balance_secs, 42);
  // The query can be prepared only if the dropped table is back, so a count of 0 shows it was
  // created again, empty.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM auth_attempts"), 0);
  EXPECT_EQ(*agent_store(*db)->secret_digest("n1"), std::optional<std::string>("digest"));
}

}  // namespace
}  // namespace velkar::backend
