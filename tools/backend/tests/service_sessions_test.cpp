// Billing rules on the manual clock: what a start needs, one running session
// per account, and an expired session billed until it expired.
#include <gtest/gtest.h>

#include "accounts.hpp"
#include "nodes.hpp"
#include "secrets.hpp"
#include "service_fixture.hpp"
#include "session_store.hpp"

namespace velkar::backend {
namespace {

using namespace velkar::backend::testing;

constexpr std::int64_t kTimeout = 90;
constexpr const char* kKeyA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
constexpr const char* kKeyB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=";

class ServiceSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(side) << side.error();
    for (const char* id : {"n1", "n2"}) {
      Node n{.id = id, .name = id, .region = "eu", .probe_ip = "192.0.2.1", .public_key = kKeyA,
             .endpoint = "192.0.2.1:51820"};
      ASSERT_TRUE(save_node(*side, n));
    }
  }

  TempDir dir;
  ManualClock clock{1'000'000'000};
  RecordingRelay relay;
  std::unique_ptr<Service> service = make_service(
      dir, clock, ServiceConfig{.session_timeout_secs = kTimeout, .password_iterations = 1000}, relay.factory());
  std::expected<Database, std::string> side = Database::open(dir.file("store.db"));

  // An account holding `secs` of credit; returns its bearer token.
  std::string account(const std::string& name, std::int64_t secs) {
    auto user = insert_user(*side, NewUser{name, name, "", secs}, 1);
    EXPECT_TRUE(user);
    return *issue_token(*side, user->id, 1);
  }
  std::int64_t balance(const std::string& name) { return (*find_user_by_name(*side, name))->balance_secs; }
  SessionRow row(const std::string& id) { return **find_session(*side, id); }

  ApiResult start(const std::string& token, const char* key = kKeyA, const char* node = "n1") {
    return service->start_session(Json{{"game_id", "g"}, {"region", "eu"}, {"node_id", node},
                                       {"client_public_key", key}, {"client_version", "0.4.0"}},
                                  token);
  }
  ApiResult heartbeat(const std::string& token, const std::string& id) {
    return service->heartbeat(Json{{"session_id", id}, {"tx_bytes", 1}, {"rx_bytes", 1}, {"ping_ms", nullptr},
                                   {"jitter_ms", 0.0}},
                              token);
  }
  ApiResult stop(const std::string& token, const std::string& id) {
    return service->stop_session(Json{{"session_id", id}, {"reason", "user_disconnect"}, {"tx_bytes", 0},
                                      {"rx_bytes", 0}},
                                 token);
  }
  void advance(std::int64_t secs) {
    clock.advance_ms(secs * 1000);
    service->sweep();
  }
};

TEST_F(ServiceSessions, StartNeedsCreditForTheExpiryWindow) {
  const std::pair<std::int64_t, bool> cases[] = {{0, false}, {1, false}, {kTimeout - 1, false},
                                                 {kTimeout, true}, {3600, true}};
  char first = 'C';
  for (const auto& [credit, admitted] : cases) {
    std::string key = std::string(1, first++) + std::string(42, 'A') + "=";
    auto started = start(account("u" + std::to_string(credit), credit), key.c_str());
    EXPECT_EQ(bool(started), admitted) << credit;
    if (!admitted) {
      EXPECT_EQ(started.error().status, 402) << credit;
      EXPECT_EQ(started.error().code, "insufficient_balance") << credit;
    }
  }
  auto sessions = list_sessions(*side, "", false);
  EXPECT_EQ(sessions->size(), 2u) << "refused starts leave no session";
  EXPECT_EQ(relay.calls.size(), 2u) << "refused starts leave the relay alone";
}

TEST_F(ServiceSessions, ExpiredSessionIsBilledUntilItExpired) {
  std::string silent = account("silent", 3600);
  std::string quiet = account("quiet", 3600);
  std::string fading = account("fading", 100);  // less left than a window after its heartbeat
  std::string s1 = (*start(silent, kKeyA, "n1"))["session_id"];
  std::string s2 = (*start(quiet, kKeyB, "n1"))["session_id"];
  std::string s3 = (*start(fading, kKeyA, "n2"))["session_id"];
  advance(60);
  ASSERT_TRUE(heartbeat(quiet, s2));
  ASSERT_TRUE(heartbeat(fading, s3));
  advance(31);  // silent: 91 s without a word
  EXPECT_EQ(row(s1).state, "ended");
  EXPECT_EQ(row(s1).end_reason, "expired");
  EXPECT_EQ(row(s1).billed_secs, kTimeout) << "a session never heard from is billed its window";
  EXPECT_EQ(balance("silent"), 3600 - kTimeout);
  EXPECT_EQ(row(s2).state, "active");
  advance(1000);  // a late sweep bills no further than the expiry
  EXPECT_EQ(row(s2).end_reason, "expired");
  EXPECT_EQ(row(s2).billed_secs, 60 + kTimeout) << "billed until the last heartbeat plus the window";
  EXPECT_EQ(balance("quiet"), 3600 - 60 - kTimeout);
  EXPECT_EQ(row(s3).billed_secs, 100) << "never more than the balance";
  EXPECT_EQ(balance("fading"), 0);
  EXPECT_EQ(relay.calls.back().substr(0, 6), "remove");
}

TEST_F(ServiceSessions, NewStartEndsTheRunningSessionBilledToThatMoment) {
  std::string token = account("player", 3600);
  std::string first = (*start(token, kKeyA, "n1"))["session_id"];
  advance(40);
  auto second = start(token, kKeyB, "n2");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["balance_secs"], 3600 - 40);
  EXPECT_EQ(row(first).state, "ended");
  EXPECT_EQ(row(first).end_reason, "replaced");
  EXPECT_EQ(row(first).billed_secs, 40);
  EXPECT_FALSE(row(first).relay_peer);
  EXPECT_EQ(relay.calls, (std::vector<std::string>{std::string("add ") + kKeyA + " 10.66.0.2",
                                                   std::string("add ") + kKeyB + " 10.66.0.2",
                                                   std::string("remove ") + kKeyA}));
  EXPECT_EQ(heartbeat(token, first).error().code, "session_not_active");
  auto late = stop(token, first);
  ASSERT_TRUE(late) << "a stop after the replacement still reports the totals";
  EXPECT_EQ((*late)["total_billed_secs"], 40);

  // The same key on the same node again: the new session takes the peer over.
  relay.calls.clear();
  advance(10);
  std::string third = (*start(token, kKeyB, "n2"))["session_id"];
  EXPECT_EQ(relay.calls, std::vector<std::string>{std::string("add ") + kKeyB + " 10.66.0.2"});
  EXPECT_FALSE(row((*second)["session_id"]).relay_peer);
  EXPECT_EQ(list_sessions(*side, "", true)->size(), 1u);
  EXPECT_EQ(row(third).state, "active");
}

TEST_F(ServiceSessions, RefusedStartLeavesTheRunningSessionAlone) {
  std::string token = account("player", 3600);
  std::string other = account("other", 3600);
  std::string running = (*start(token, kKeyA, "n1"))["session_id"];
  ASSERT_TRUE(start(other, kKeyB, "n2"));
  advance(30);
  relay.calls.clear();
  EXPECT_EQ(start(token, kKeyB, "n2").error().code, "public_key_in_use");
  EXPECT_EQ(start(token, kKeyA, "nowhere").error().code, "node_unavailable");
  EXPECT_EQ(row(running).state, "active");
  EXPECT_EQ(row(running).billed_secs, 0);
  EXPECT_EQ(balance("player"), 3600);
  EXPECT_TRUE(relay.calls.empty());
}

TEST_F(ServiceSessions, ParallelStartsLeaveOneSessionAndBillEverySecond) {
  std::string token = account("greedy", 3600);
  const char* keys[] = {kKeyA, kKeyB};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(start(token, keys[i % 2], i % 2 ? "n2" : "n1")) << i;
    advance(5);
  }
  EXPECT_EQ(list_sessions(*side, "", true)->size(), 1u);
  std::int64_t billed = 0;
  for (const SessionRow& s : *list_sessions(*side, "", false)) billed += s.billed_secs;
  EXPECT_EQ(billed, 19 * 5);
  EXPECT_EQ(balance("greedy"), 3600 - 19 * 5);
}

}  // namespace
}  // namespace velkar::backend
