/*
 * Runs the top-up order and logout workers on the test's own thread, with a transport that returns
 * a chosen reply. For an order, begin_topup_order marks the state busy and gives out a generation,
 * and topup_order_worker then sends the request, stores either an error or the order with its
 * notice, and posts once. A reply is kept only while its generation still matches the state's
 * account_generation. Logout stores no result here, so only the request it sends is checked.
 */
#include <gtest/gtest.h>

#include "support/fake_http_transport.hpp"
#include "support/ui_task_fakes.hpp"
#include "ui/tasks/logout_task.hpp"
#include "ui/tasks/topup_order_task.hpp"

namespace velkar::ui {
namespace {

using testing::FakeHttpTransport;
using testing::PostCounter;
using Reply = std::expected<HttpResponse, std::string>;

constexpr const char* kOrder =
    R"({"order_id":"o-2","pack_id":"starter_30h","amount_thb":99.0,"qr_matrix":["101","010"]})";
const BackendAccess kBackend{"https://api.test", "tk"};

// Transport, state and post count outlive a single run, so a test can place a second order on top
// of what the first one left.
struct OrderRun {
  std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
  std::shared_ptr<TopupState> state = std::make_shared<TopupState>();
  PostCounter posts;

  void run(Reply reply) {
    transport->set_reply(std::move(reply));
    const auto generation = begin_topup_order(*state, kBackend);
    // A refusal leaves only this function; no request is sent and the caller's checks go on.
    ASSERT_TRUE(generation);
    topup_order_worker({kBackend, "starter_30h"}, *generation, state, posts.poster(),
                       testing::fake_task_deps(transport));
  }
};

TEST(UiTopupOrderTask, RecordsEachKindOfReply) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error;
  };
  // The status alone does not always pick the text: a 401 means an expired session only when the
  // body says unauthorized, and otherwise gives the general HTTP text. For a 429, a wait of 0
  // counts as a stated wait and is shown, unlike a missing one.
  const Case cases[] = {
      {"network failure", std::unexpected("connection refused"),
       "ไม่สามารถสร้าง QR PromptPay ได้ (ติดต่อเซิร์ฟเวอร์ไม่ได้)"},
      {"401 without a code", HttpResponse{401, "", std::nullopt}, "เซิร์ฟเวอร์ตอบกลับผิดพลาด (HTTP 401)"},
      {"401 unauthorized", HttpResponse{401, R"({"error":"unauthorized"})", std::nullopt},
       "เซสชันหมดอายุ กรุณาเข้าสู่ระบบใหม่อีกครั้ง"},
      {"402 insufficient balance", HttpResponse{402, R"({"error":"insufficient_balance"})", std::nullopt},
       "เครดิตชั่วโมงไม่พอ กรุณาเติมชั่วโมงผ่านเมนูเติมเครดิต"},
      {"429 with a wait", HttpResponse{429, R"({"error":"rate_limited","retry_after_secs":10})", std::nullopt},
       "ลองบ่อยเกินไป กรุณารออีก 10 วินาทีแล้วลองใหม่"},
      {"429 with a wait of 0", HttpResponse{429, R"({"error":"rate_limited","retry_after_secs":0})", std::nullopt},
       "ลองบ่อยเกินไป กรุณารออีก 0 วินาทีแล้วลองใหม่"},
      {"429 without a hint", HttpResponse{429, "", std::nullopt}, "ทำรายการบ่อยเกินไป กรุณารอสักครู่แล้วลองใหม่"},
      {"500", HttpResponse{500, "oops", std::nullopt}, "เซิร์ฟเวอร์ตอบกลับผิดพลาด (HTTP 500)"},
      {"order created", HttpResponse{200, kOrder, std::nullopt}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrderRun run;
    run.run(c.reply);
    const TopupState& state = *run.state;
    EXPECT_FALSE(state.busy);
    EXPECT_EQ(state.error, c.error);
    // An empty expected error marks the successful case, which decides whether a notice and an
    // order must be present.
    const bool created = c.error.empty();
    EXPECT_EQ(state.notice, created ? kOrderCreatedNotice : "");
    ASSERT_EQ(state.order.has_value(), created);
    if (created) {
      EXPECT_EQ(state.order->order_id, "o-2");
      EXPECT_EQ(state.order->qr_matrix.size(), 2u);
    }
    const auto sent = run.transport->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/v1/billing/orders");
    EXPECT_EQ(sent[0].token, "tk");
    EXPECT_EQ(sent[0].body, R"({"pack_id":"starter_30h"})");
    EXPECT_EQ(run.posts.count(), 1);
  }
}

TEST(UiTopupOrderTask, AFailedOrderKeepsShowingTheEarlierOne) {
  OrderRun run;
  run.run(HttpResponse{200, kOrder, std::nullopt});
  // The failure replaces the error and clears the notice but leaves the order alone, so a QR code
  // already made is not lost.
  run.run(HttpResponse{500, "oops", std::nullopt});
  ASSERT_TRUE(run.state->order);
  EXPECT_EQ(run.state->order->order_id, "o-2");
  EXPECT_EQ(run.state->error, "เซิร์ฟเวอร์ตอบกลับผิดพลาด (HTTP 500)");
  EXPECT_EQ(run.state->notice, "");
  // One post for each of the two runs.
  EXPECT_EQ(run.posts.count(), 2);
}

TEST(UiTopupOrderTask, AnOrderForAnAccountLeftBehindIsDropped) {
  OrderRun run;
  // A successful reply on purpose: if it were not dropped, it would fill in both the order and the
  // notice.
  run.transport->set_reply(HttpResponse{200, kOrder, std::nullopt});
  const auto stale = begin_topup_order(*run.state, kBackend);
  ASSERT_TRUE(stale);
  {
    // Signed out and in again; the new account orders at once.
    std::lock_guard lock(run.state->mutex);
    // The order's generation is the account's, so a change of account makes the number in stale
    // outdated. Clearing busy lets the new account's order begin.
    ++run.state->account_generation;
    run.state->busy = false;
  }
  // Left unfinished, so busy must still be true after the stale worker returns.
  ASSERT_TRUE(begin_topup_order(*run.state, kBackend));

  topup_order_worker({kBackend, "starter_30h"}, *stale, run.state, run.posts.poster(),
                     testing::fake_task_deps(run.transport));

  EXPECT_FALSE(run.state->order);
  EXPECT_EQ(run.state->notice, "");
  EXPECT_TRUE(run.state->busy) << "the new account's order is still running";
  EXPECT_EQ(run.posts.count(), 1);
}

TEST(UiLogoutTask, SignsOutOnlyWithAToken) {
  // The transport fails each request, and the worker still has to return normally, as logout has
  // no caller waiting for a result.
  auto transport = FakeHttpTransport::failing("ignored either way");
  logout_worker({"https://api.test", ""}, testing::fake_task_deps(transport));
  // Without a token there is no session to end, so nothing is sent.
  EXPECT_TRUE(transport->requests().empty());

  logout_worker(kBackend, testing::fake_task_deps(transport));
  const auto sent = transport->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/v1/auth/logout");
  EXPECT_EQ(sent[0].token, "tk");
  EXPECT_EQ(sent[0].body, "{}");
}

}  // namespace
}  // namespace velkar::ui
