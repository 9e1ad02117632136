// The starters run their task on a thread of its own: each test holds the
// request at the transport to see what the starter set before the task ran,
// then lets it go and waits (with a generous bound) for the task's post.
#include <gtest/gtest.h>

#include "support/fake_http_transport.hpp"
#include "support/ui_task_fakes.hpp"
#include "ui/tasks/account_refresh_task.hpp"
#include "ui/tasks/health_check_task.hpp"
#include "ui/tasks/logout_task.hpp"
#include "ui/tasks/node_refresh_task.hpp"
#include "ui/tasks/sign_in_task.hpp"
#include "ui/tasks/topup_order_task.hpp"

namespace velkar::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpTransport;
using testing::GatedTransport;
using testing::kTestNow;
using testing::PostCounter;

constexpr const char* kAccountReply =
    R"({"token":"tk","user":{"id":"u1","username":"ann","display_name":"Ann","balance_secs":60}})";
const BackendAccess kBackend{"https://api.test", "tk"};

// Lets a held request go however the test ends, so no task waits for its bound.
struct Gate {
  std::shared_ptr<GatedTransport> transport;
  explicit Gate(std::string body)
      : transport(std::make_shared<GatedTransport>(HttpResponse{200, std::move(body), {}})) {}
  // Also runs after a test has opened the gate itself, so opening twice has to be harmless. It
  // matters most when an ASSERT leaves the test early.
  ~Gate() { transport->open(); }
};

SignInRequest sign_in() { return {SignInMode::SignIn, "https://api.test", "ann", "pw", ""}; }

TEST(UiTaskStarters, SignInClearsTheFormRunsAwayAndRefusesASecondSubmit) {
  Gate gate(kAccountReply);
  auto task = std::make_shared<AuthTask>();
  task->message = "earlier error";
  // One second in the past: a deadline that has run out must not block the submit, and starting
  // must clear it.
  task->retry_deadline = kTestNow - 1s;
  PostCounter posts;
  const auto deps = testing::fake_task_deps(gate.transport);

  ASSERT_TRUE(start_sign_in_worker(sign_in(), task, posts.poster(), deps));
  {
    // The worker's thread shares this task, so its fields are read under the mutex. The scope ends
    // before the next start and before the wait for the post, since the worker needs the same
    // mutex to record its reply.
    std::lock_guard lock(task->mutex);
    EXPECT_TRUE(task->busy);
    EXPECT_EQ(task->message, "");
    EXPECT_FALSE(task->retry_deadline);
  }
  // The gate still holds the first request, so busy is certainly set and this refusal does not
  // depend on thread timing.
  EXPECT_FALSE(start_sign_in_worker(sign_in(), task, posts.poster(), deps));
  // Makes sure the first request has reached the transport before the gate opens.
  ASSERT_TRUE(gate.transport->wait_arrivals(1));
  gate.transport->open();
  ASSERT_TRUE(posts.wait_for(1));

  std::lock_guard lock(task->mutex);
  EXPECT_FALSE(task->busy);
  ASSERT_TRUE(task->outcome);
  EXPECT_EQ(task->outcome->token, "tk");
  // One arrival in all, so the refused submit sent nothing.
  EXPECT_EQ(gate.transport->arrived(), 1);
}

TEST(UiTaskStarters, SignInWaitsOutTheRetryDeadline) {
  auto transport = FakeHttpTransport::replying(200, kAccountReply);
  auto task = std::make_shared<AuthTask>();
  task->message = "wait";
  // One second ahead of the test's fixed time, so the form is still locked although busy is false.
  task->retry_deadline = kTestNow + 1s;
  PostCounter posts;
  EXPECT_FALSE(start_sign_in_worker(sign_in(), task, posts.poster(), testing::fake_task_deps(transport)));
  // No worker was started, so the fields can be read without the mutex. The old message stays
  // because a refusal leaves the form as it was.
  EXPECT_FALSE(task->busy);
  EXPECT_EQ(task->message, "wait");
  EXPECT_TRUE(transport->requests().empty());
}

TEST(UiTaskStarters, AccountRefreshNeedsABackendAndShowsLoading) {
  Gate gate(R"({"user":{"id":"u1","display_name":"Ann","balance_secs":60}})");
  auto status = std::make_shared<TunnelStatus>();
  auto view = std::make_shared<AccountView>();
  PostCounter posts;
  const auto deps = testing::fake_task_deps(gate.transport);

  // Text made only of spaces counts as missing, in the token as well as in the address. Either one
  // alone is enough to refuse the start, and a refused start must not leave loading switched on.
  for (const BackendAccess& blank : {BackendAccess{"https://api.test", "  "}, BackendAccess{" ", "tk"}}) {
    EXPECT_FALSE(start_account_refresh_worker({blank, "eu"}, status, view, posts.poster(), deps));
  }
  EXPECT_FALSE(view->loading);

  ASSERT_TRUE(start_account_refresh_worker({kBackend, "eu"}, status, view, posts.poster(), deps));
  EXPECT_TRUE(view->loading);
  ASSERT_TRUE(gate.transport->wait_arrivals(1));
  gate.transport->open();
  ASSERT_TRUE(posts.wait_for(1));
  std::lock_guard lock(view->mutex);
  EXPECT_FALSE(view->loading);
  EXPECT_TRUE(view->signed_in);
  // Counts the accepted refresh only; the two blank attempts never got as far as the transport.
  EXPECT_EQ(gate.transport->arrived(), 1);
}

TEST(UiTaskStarters, NodeRefreshShowsLoadingUntilTheRankingLands) {
  auto view = std::make_shared<AccountView>();
  PostCounter posts;
  // No gate holds this task, so loading cannot be observed on the way; only the state after the
  // post is checked. The transport is set to fail, and the label ends as kAutoLabelNoNode.
  ASSERT_TRUE(start_node_refresh_worker("eu", view, posts.poster(),
                                        testing::fake_task_deps(FakeHttpTransport::failing("unused"))));
  ASSERT_TRUE(posts.wait_for(1));
  std::lock_guard lock(view->mutex);
  EXPECT_FALSE(view->loading);
  EXPECT_EQ(view->auto_label, kAutoLabelNoNode);
}

TEST(UiTaskStarters, TopupOrderClearsTheTextsAndRefusesWhileBusy) {
  Gate gate(R"({"order_id":"o-1","pack_id":"starter_30h","amount_thb":99.0})");
  auto state = std::make_shared<TopupState>();
  state->error = "earlier error";
  state->notice = "earlier notice";
  PostCounter posts;
  const auto deps = testing::fake_task_deps(gate.transport);

  // Without a token the start is refused before it touches the state, so the earlier error is
  // still there to read.
  EXPECT_FALSE(start_topup_order_worker({{"https://api.test", ""}, "starter_30h"}, state, posts.poster(), deps));
  EXPECT_EQ(state->error, "earlier error");

  ASSERT_TRUE(start_topup_order_worker({kBackend, "starter_30h"}, state, posts.poster(), deps));
  {
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->busy);
    EXPECT_EQ(state->error, "");
    EXPECT_EQ(state->notice, "");
  }
  // Asks for a different pack while the first order is held. The pack_id checked at the end shows
  // that the running order was neither replaced nor joined by this one.
  EXPECT_FALSE(start_topup_order_worker({kBackend, "pro_100h"}, state, posts.poster(), deps));
  ASSERT_TRUE(gate.transport->wait_arrivals(1));
  gate.transport->open();
  ASSERT_TRUE(posts.wait_for(1));
  // The post tells that the worker is done, but the state is still shared with its thread, so the
  // final checks take the mutex again.
  std::lock_guard lock(state->mutex);
  EXPECT_FALSE(state->busy);
  ASSERT_TRUE(state->order);
  EXPECT_EQ(state->order->pack_id, "starter_30h");
  EXPECT_EQ(gate.transport->arrived(), 1);
}

TEST(UiTaskStarters, LogoutAndHealthCheckRunAway) {
  Gate gate("{}");
  const auto deps = testing::fake_task_deps(gate.transport);
  // Refused for lack of a token, so it adds nothing to the arrivals counted below.
  EXPECT_FALSE(start_logout_worker({"https://api.test", ""}, deps));
  ASSERT_TRUE(start_logout_worker(kBackend, deps));
  ASSERT_TRUE(gate.transport->wait_arrivals(1));

  auto view = std::make_shared<AccountView>();
  PostCounter posts;
  ASSERT_TRUE(start_health_check_worker("https://api.test", view, posts.poster(), deps));
  // Arrivals add up over the whole gate: the held logout is the first and the health check the
  // second, so neither start waited for the other's request to finish.
  ASSERT_TRUE(gate.transport->wait_arrivals(2));
  gate.transport->open();
  // Logout takes no poster, so the single post can only come from the health check.
  ASSERT_TRUE(posts.wait_for(1));
  std::lock_guard lock(view->mutex);
  EXPECT_EQ(view->server_status, ServerStatus::Online);
}

}  // namespace
}  // namespace velkar::ui
