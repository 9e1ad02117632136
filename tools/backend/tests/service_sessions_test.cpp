// Billing rules on the manual clock: what a start needs, one running session
// per account, and an expired session billed until it expired.
#include <gtest/gtest.h>

#include <thread>

#include "service/accounts.hpp"
#include "service/nodes.hpp"
#include "service/secrets.hpp"
#include "service_fixture.hpp"
#include "store/session_store.hpp"

namespace velkar::backend {
namespace {

using namespace velkar::backend::testing;

// Drives sessions through the service and compares what each step leaves behind: the session row,
// the account balance and the calls the relay hook received. The service handles starts,
// heartbeats and stops, while side prepares accounts and nodes and reads the results back. Credit
// and billing are in whole seconds, the clock in milliseconds. Time stands still until a test
// moves it, and the advance helpers also sweep, which is how sessions that fell silent get ended.
constexpr std::int64_t kTimeout = 90;
constexpr const char* kKeyA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
constexpr const char* kKeyB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=";

class ServiceSessions : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    VELKAR_SKIP_WITHOUT(store);
    ASSERT_TRUE(side) << side.error();
    // Two nodes let a test move an account from one to the other, or use the same key on both
    // without a clash.
    for (const char* id : {"n1", "n2"}) {
      Node n{.id = id, .name = id, .region = "eu", .probe_ip = "192.0.2.1", .public_key = kKeyA,
             .endpoint = "192.0.2.1:51820"};
      ASSERT_TRUE(save_node(*side, n));
    }
  }

  TestStore store{GetParam()};
  ManualClock clock{1'000'000'000};
  RecordingRelay relay;
  std::unique_ptr<Service> service = make_service(
      store, clock, ServiceConfig{.session_timeout_secs = kTimeout, .password_iterations = 1000}, relay.factory());
  std::expected<Database, std::string> side = open_side(store);

  // An account holding `secs` of credit; returns its bearer token.
  std::string account(const std::string& name, std::int64_t secs) {
    // The password hash stays empty because these tests never sign in with a password; the token
    // is issued straight from the store.
    auto user = insert_user(*side, NewUser{name, name, "", secs}, 1);
    EXPECT_TRUE(user);
    return *issue_token(*side, user->id, 1);
  }
  std::int64_t balance(const std::string& name) { return (*find_user_by_name(*side, name))->balance_secs; }
  // Dereferences both the store result and the row inside it, so pass only the id of a session
  // that exists.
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
  void advance(std::int64_t secs) { advance_ms(secs * 1000); }
  // Sweeps once, after the whole jump, so a long advance acts like a late sweep. Tests that need
  // time to pass without a sweep move the clock directly.
  void advance_ms(std::int64_t ms) {
    clock.advance_ms(ms);
    service->sweep();
  }
  // An empty user_id adds up the sessions of every account. Passing false to list_sessions
  // includes ended sessions, which hold most of the billed time here.
  std::int64_t billed_total(const std::string& user_id = "") {
    std::int64_t billed = 0;
    auto sessions = list_sessions(*side, user_id, false);
    for (const SessionRow& s : *sessions) billed += s.billed_secs;
    return billed;
  }
};

TEST_P(ServiceSessions, StartNeedsCreditForTheExpiryWindow) {
  // The boundary is the timeout itself: 89 seconds of credit is refused, 90 is admitted, so even a
  // session that never sends a heartbeat can pay for its window.
  const std::pair<std::int64_t, bool> cases[] = {{0, false}, {1, false}, {kTimeout - 1, false},
                                                 {kTimeout, true}, {3600, true}};
  char first = 'C';
  for (const auto& [credit, admitted] : cases) {
    // Admitted sessions keep running on n1 while the loop goes on, so each account needs a key of
    // its own; only the first letter differs.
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

TEST_P(ServiceSessions, ExpiredSessionIsBilledUntilItExpired) {
  std::string silent = account("silent", 3600);
  std::string quiet = account("quiet", 3600);
  std::string fading = account("fading", 100);  // less left than the next window after its heartbeat
  std::string s1 = (*start(silent, kKeyA, "n1"))["session_id"];
  // A second key is needed because silent already holds kKeyA on n1; fading can use kKeyA again
  // because it starts on n2.
  std::string s2 = (*start(quiet, kKeyB, "n1"))["session_id"];
  std::string s3 = (*start(fading, kKeyA, "n2"))["session_id"];
  advance(60);
  ASSERT_TRUE(heartbeat(quiet, s2));
  ASSERT_TRUE(heartbeat(fading, s3));
  advance(31);  // silent: 91 s without a word
  EXPECT_EQ(row(s1).state, "ended");
  EXPECT_EQ(row(s1).end_reason, "expired");
  // The sweep runs at 91 s but the bill stops at 90, the moment of expiry.
  EXPECT_EQ(row(s1).billed_secs, kTimeout) << "a session never heard from is billed its window";
  EXPECT_EQ(balance("silent"), 3600 - kTimeout);
  EXPECT_EQ(row(s2).state, "active");
  advance(1000);  // a late sweep bills no further than the expiry
  EXPECT_EQ(row(s2).end_reason, "expired");
  // The last heartbeat came at 60 s, so the session expired at 150 s. The sweep at 1091 s must
  // bill 150, leaving 3450 of the 3600.
  EXPECT_EQ(row(s2).billed_secs, 60 + kTimeout) << "billed until the last heartbeat plus the window";
  EXPECT_EQ(balance("quiet"), 3600 - 60 - kTimeout);
  EXPECT_EQ(row(s3).end_reason, "credit_exhausted") << "40 s left cannot cover another window";
  // The heartbeat at 60 s ended this session on the spot, so the later sweeps add nothing: 100 -
  // 60 leaves the 40 checked below.
  EXPECT_EQ(row(s3).billed_secs, 60);
  EXPECT_EQ(balance("fading"), 40);
  EXPECT_EQ(relay.calls.back().substr(0, 6), "remove");
}

TEST_P(ServiceSessions, NewStartEndsTheRunningSessionBilledToThatMoment) {
  std::string token = account("player", 3600);
  std::string first = (*start(token, kKeyA, "n1"))["session_id"];
  advance(40);
  auto second = start(token, kKeyB, "n2");
  ASSERT_TRUE(second);
  // The reply to the second start already shows the first session's 40 seconds taken off.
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
  // A lone add and no remove: removing the old session's peer afterwards would cut off the new
  // session, which uses the same key on the same node.
  EXPECT_EQ(relay.calls, std::vector<std::string>{std::string("add ") + kKeyB + " 10.66.0.2"});
  // The replaced session must give up its claim on the peer, which now belongs to the third one.
  EXPECT_FALSE(row((*second)["session_id"]).relay_peer);
  EXPECT_EQ(list_sessions(*side, "", true)->size(), 1u);
  EXPECT_EQ(row(third).state, "active");
}

TEST_P(ServiceSessions, RefusedStartLeavesTheRunningSessionAlone) {
  std::string token = account("player", 3600);
  std::string other = account("other", 3600);
  std::string running = (*start(token, kKeyA, "n1"))["session_id"];
  ASSERT_TRUE(start(other, kKeyB, "n2"));
  advance(30);
  relay.calls.clear();
  // The other account holds kKeyB on n2. The refusal has to come before the running session is
  // touched, or a failed start would cost the player the session they had.
  EXPECT_EQ(start(token, kKeyB, "n2").error().code, "public_key_in_use");
  EXPECT_EQ(start(token, kKeyA, "nowhere").error().code, "node_unavailable");
  EXPECT_EQ(row(running).state, "active");
  // Thirty seconds have passed and a sweep has run, yet nothing is billed: a sweep does not charge
  // a session that is still running.
  EXPECT_EQ(row(running).billed_secs, 0);
  EXPECT_EQ(balance("player"), 3600);
  EXPECT_TRUE(relay.calls.empty());
}

TEST_P(ServiceSessions, RestartingPaysForEveryStartedSecond) {
  // Restarts with the same key on the same node (the relay keeps the peer),
  // spaced so that a session never reaches a whole second.
  struct Case {
    std::int64_t every_ms;
    int starts;
  };
  // Each session rounds up to a whole second. Twenty sessions of 600 ms use 12 s of relay time and
  // pay 20 s; 63 of 950 ms use 59.85 s and pay 63 s. At 0 ms a session still pays 1 s.
  for (const Case& c : {Case{600, 20}, Case{950, 63}, Case{1, 50}, Case{0, 10}}) {
    std::string name = "r" + std::to_string(c.every_ms);
    std::string token = account(name, 3600);
    relay.calls.clear();
    std::string last;
    for (int i = 0; i < c.starts; ++i) {
      auto started = start(token, kKeyA, "n1");
      ASSERT_TRUE(started) << name << " start " << i;
      last = (*started)["session_id"];
      advance_ms(c.every_ms);
    }
    // Frees kKeyA on n1, which the next case's account starts with.
    ASSERT_TRUE(stop(token, last));
    std::int64_t relay_ms = c.every_ms * c.starts;
    std::string user_id = row(last).user_id;
    EXPECT_GE(billed_total(user_id) * 1000, relay_ms) << name << ": no relay time for free";
    EXPECT_EQ(billed_total(user_id), c.starts) << name << ": every session pays its first second";
    EXPECT_EQ(balance(name), 3600 - billed_total(user_id)) << name;
    // For 20 starts that is 20 adds and one remove, 21 calls.
    EXPECT_EQ(relay.calls.size(), static_cast<std::size_t>(c.starts) + 1)
        << name << ": each restart hands the peer over, the stop removes it";
    EXPECT_EQ(relay.calls.back().substr(0, 6), "remove") << name;
  }
}

TEST_P(ServiceSessions, HeartbeatGoesOnOnlyWhileCreditCoversTheNextWindow) {
  // 120 seconds in all, more than the 90 a start asks for. An account with exactly 90 can
  // therefore start, but its first heartbeat ends the session.
  constexpr std::int64_t kWindow = 30 + kTimeout;  // the next heartbeat, then the timeout
  struct Case {
    std::int64_t credit;
    std::int64_t beat_at_secs;
    bool go_on;
  };
  // With 200 credit, a heartbeat at 80 s leaves exactly 120 and goes on, while one at 81 s leaves
  // 119 and stops.
  const Case cases[] = {{90, 89, false},           {200, 200 - kWindow, true}, {200, 200 - kWindow + 1, false},
                        {3600, 30, true},          {kTimeout, 1, false}};
  char first = 'C';
  for (const Case& c : cases) {
    std::string name = "c" + std::to_string(c.credit) + "_" + std::to_string(c.beat_at_secs);
    std::string token = account(name, c.credit);
    std::string key = std::string(1, first++) + std::string(42, 'A') + "=";
    std::string id = (*start(token, key.c_str()))["session_id"];
    // Moves the clock without a sweep, so the heartbeat alone decides whether the session goes on.
    // Each beat comes before the 90-second timeout.
    clock.advance_ms(c.beat_at_secs * 1000);
    auto beat = heartbeat(token, id);
    ASSERT_TRUE(beat) << name;
    EXPECT_EQ((*beat)["continue"], c.go_on) << name;
    EXPECT_EQ((*beat)["balance_secs"], c.credit - c.beat_at_secs) << name;
    EXPECT_EQ(row(id).state, c.go_on ? "active" : "ended") << name;
    if (!c.go_on) {
      EXPECT_EQ(row(id).end_reason, "credit_exhausted") << name;
      EXPECT_FALSE(row(id).relay_peer) << name;
    }
    // The longest the session can ride on from here is paid for.
    advance(kWindow);
    EXPECT_EQ(row(id).state, "ended") << name;
    // The 200-credit session that went on at 80 s expires at 170 s and keeps 30 seconds of credit,
    // so the balance never goes below zero.
    EXPECT_EQ(balance(name), c.credit - row(id).billed_secs) << name;
  }
}

// Two services on one store behave as two processes sharing it: each has its
// own connection and its own lock, and only the store's transactions order them.
TEST_P(ServiceSessions, TwoServicesOnOneStoreTakeEachBillingStepOnce) {
  auto other = make_service(store, clock, ServiceConfig{.session_timeout_secs = 2, .password_iterations = 1000},
                            relay.factory());
  // Replaces the fixture's service, so both instances use the same 2-second timeout and agree on
  // when a session has expired.
  service = make_service(store, clock, ServiceConfig{.session_timeout_secs = 2, .password_iterations = 1000},
                         relay.factory());
  Service* both[] = {service.get(), other.get()};
  constexpr int kAccounts = 30;
  std::vector<std::pair<std::string, std::string>> sessions;  // token, id
  for (int i = 0; i < kAccounts; ++i) {
    std::string token = account("two" + std::to_string(i), 1000);
    std::string key = "K" + std::to_string(100 + i) + std::string(39, 'A') + "=";
    auto started = both[i % 2]->start_session(Json{{"game_id", "g"}, {"region", "eu"}, {"node_id", "n1"},
                                                   {"client_public_key", key}, {"client_version", "0.4.0"}},
                                              token);
    ASSERT_TRUE(started) << i;
    sessions.emplace_back(token, (*started)["session_id"]);
  }
  // Heartbeats, stops and both sweeps at once, from four threads, in rounds.
  for (int round = 0; round < 6; ++round) {
    // The clock moves only while no worker thread is running, so all calls in a round see the same
    // time. At 1.5 s a round, a session silent for two rounds is past its 2-second timeout.
    clock.advance_ms(1500);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        // Each client thread takes every second session, so one session's heartbeat and stop come
        // in order from one thread and compete with the two sweeping threads.
        for (int i = t; i < kAccounts; i += 2) {
          Json beat{{"session_id", sessions[i].second}, {"tx_bytes", 1}, {"rx_bytes", 1}, {"ping_ms", nullptr},
                    {"jitter_ms", 0.0}};
          // Heartbeats and stops in the same round go to opposite services. Results are ignored
          // because a sweep may have ended the session first; the totals at the end decide.
          if (i % 3 == round % 3) (void)both[(i + round) % 2]->heartbeat(beat, sessions[i].first);
          if (i % 7 == round) {
            (void)both[(i + round + 1) % 2]->stop_session(
                Json{{"session_id", sessions[i].second}, {"reason", "user_disconnect"}, {"tx_bytes", 0},
                     {"rx_bytes", 0}},
                sessions[i].first);
          }
        }
      });
      threads.emplace_back([&, t] {
        for (int k = 0; k < 20; ++k) both[t]->sweep();
      });
    }
    for (std::thread& t : threads) t.join();
  }
  // Five seconds is beyond the timeout, so these sweeps end whatever the rounds left running.
  clock.advance_ms(5000);
  service->sweep();
  other->sweep();
  for (int i = 0; i < kAccounts; ++i) {
    std::string name = "two" + std::to_string(i);
    SessionRow s = row(sessions[i].second);
    ASSERT_EQ(s.state, "ended") << name;
    // An expired session is billed to its last sign of life plus the 2-second timeout, however
    // late the sweep came; any other ending is billed to the moment it ended.
    std::int64_t until = s.end_reason == "expired" ? s.last_seen_ms + 2000 : *s.ended_at_ms;
    // Adding 999 rounds up: a session stopped after 1500 ms bills 2 s, and one last seen at 1500
    // ms that then expired bills 3500 ms as 4 s.
    EXPECT_EQ(s.billed_secs, (until - s.started_at_ms + 999) / 1000) << name << " " << s.end_reason;
    // A billing step taken by both services would lower the balance twice and break this equality.
    EXPECT_EQ(balance(name), 1000 - s.billed_secs) << name << ": credit taken equals seconds billed";
  }
}

TEST_P(ServiceSessions, ParallelStartsLeaveOneSessionAndBillEverySecond) {
  std::string token = account("greedy", 3600);
  const char* keys[] = {kKeyA, kKeyB};
  for (int i = 0; i < 20; ++i) {
    // The starts run one after another, switching key and node each time, so every start replaces
    // a session that has run for 5 seconds.
    ASSERT_TRUE(start(token, keys[i % 2], i % 2 ? "n2" : "n1")) << i;
    advance(5);
  }
  EXPECT_EQ(list_sessions(*side, "", true)->size(), 1u);
  // Twenty starts make 19 replacements of 5 s each, 95 s in total. The twentieth session is still
  // running, so its last 5 seconds are not billed yet.
  EXPECT_EQ(billed_total(), 19 * 5);
  EXPECT_EQ(balance("greedy"), 3600 - 19 * 5);
}

INSTANTIATE_TEST_SUITE_P(Stores, ServiceSessions, ::testing::Values(StoreKind::sqlite, StoreKind::postgresql),
                         store_kind_name);

}  // namespace
}  // namespace velkar::backend
