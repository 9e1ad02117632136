/*
 * Runs sign-in, registration and invite requests on the test's own thread against a scripted HTTP
 * transport, and checks what they leave behind in the shared AuthTask. A run calls begin_sign_in
 * first, which hands out a generation; sign_in_worker then takes that number, sends the request,
 * records message, retry deadline or outcome, and posts once. The fixed time kTestNow lets waits
 * be compared exactly. Further checks cover the fields sent for each mode, a reply whose
 * generation has gone stale, and a deadline that would pass the end of the steady clock.
 */
#include "ui/tasks/sign_in_task.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/fake_http_transport.hpp"
#include "support/ui_task_fakes.hpp"
#include "ui/tasks/retry_deadline.hpp"

namespace velkar::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpTransport;
using testing::kTestNow;
using testing::PostCounter;
using Reply = std::expected<HttpResponse, std::string>;

constexpr const char* kAccountReply =
    R"({"token":"tk-9","user":{"id":"u1","username":"ann","display_name":"Ann","balance_secs":0,"is_admin":true}})";

// The hint is the wait reported by the transport itself, separate from a retry_after_secs inside
// the body; leaving it out means the transport gave none.
HttpResponse response(std::uint32_t status, std::string body, std::optional<std::uint32_t> hint = std::nullopt) {
  return HttpResponse{status, std::move(body), hint};
}

// Runs one request the way the starter would, on this thread.
struct SignInRun {
  std::shared_ptr<FakeHttpTransport> transport;
  std::shared_ptr<AuthTask> task = std::make_shared<AuthTask>();
  PostCounter posts;

  explicit SignInRun(Reply reply) : transport(std::make_shared<FakeHttpTransport>()) {
    transport->set_reply(std::move(reply));
  }
  // Returns void because ASSERT_TRUE needs that. A refused begin_sign_in ends only this function,
  // so the caller still goes on to its own checks, with no request sent.
  void run(SignInRequest request) {
    const auto generation = begin_sign_in(*task, kTestNow);
    ASSERT_TRUE(generation);
    sign_in_worker(std::move(request), *generation, task, posts.poster(), testing::fake_task_deps(transport));
  }
};

// The three texts are the form's fields in order and their meaning depends on the mode: user name,
// password and invite code for Register, but display name and code for Redeem, which has no use
// for the third.
SignInRequest request_for(SignInMode mode, std::string first = "ann", std::string second = "pw",
                          std::string third = "INV") {
  return {mode, "https://api.test", std::move(first), std::move(second), std::move(third)};
}

TEST(UiSignInTask, RecordsEachKindOfReply) {
  struct Case {
    const char* name;
    SignInMode mode;
    Reply reply;
    std::string message;
    std::optional<std::chrono::seconds> wait;  // retry deadline - now
    bool outcome;
  };
  // The largest wait a body can state here, 18446744073709551615 seconds. The message prints it in
  // full, while the deadline is held to kLongestRetryWait.
  const std::string huge = std::to_string(std::numeric_limits<std::uint64_t>::max());
  // A 429 wait may come from the body (12) or from the transport (30). With neither, the text
  // names no number and the form locks for 60 s. A stated 0 is shown as 0 but still locks for 1 s,
  // so the form cannot be sent again at the same instant.
  const Case cases[] = {
      {"network failure", SignInMode::SignIn, std::unexpected("connection refused"),
       "ไม่สามารถเชื่อมต่อเซิร์ฟเวอร์ Velkar ได้ กรุณาตรวจสอบอินเทอร์เน็ตหรือเปิดเซิร์ฟเวอร์", std::nullopt, false},
      {"401", SignInMode::SignIn, response(401, R"({"error":"invalid_credentials"})"),
       "ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง", std::nullopt, false},
      {"429, wait in the body", SignInMode::SignIn, response(429, R"({"error":"rate_limited","retry_after_secs":12})"),
       "ลองบ่อยเกินไป กรุณารออีก 12 วินาทีแล้วลองใหม่", 12s, false},
      {"429, wait from the transport", SignInMode::Register, response(429, "", 30),
       "ลองบ่อยเกินไป กรุณารออีก 30 วินาทีแล้วลองใหม่", 30s, false},
      {"429, wait 0 still locks a second", SignInMode::SignIn,
       response(429, R"({"error":"rate_limited","retry_after_secs":0})"),
       "ลองบ่อยเกินไป กรุณารออีก 0 วินาทีแล้วลองใหม่", 1s, false},
      {"429, no wait anywhere", SignInMode::Redeem, response(429, ""),
       "ทำรายการบ่อยเกินไป กรุณารอสักครู่แล้วลองใหม่", 60s, false},
      {"429, wait too long for the clock", SignInMode::SignIn,
       response(429, R"({"error":"rate_limited","retry_after_secs":)" + huge + "}"),
       "ลองบ่อยเกินไป กรุณารออีก " + huge + " วินาทีแล้วลองใหม่", kLongestRetryWait, false},
      {"402", SignInMode::Redeem, response(402, ""), "เซิร์ฟเวอร์ตอบกลับผิดพลาด (HTTP 402)", std::nullopt, false},
      {"500 with a page", SignInMode::Register, response(500, "<html>down</html>"),
       "เซิร์ฟเวอร์ตอบกลับผิดพลาด (HTTP 500)", std::nullopt, false},
      {"sign-in accepted", SignInMode::SignIn, response(200, kAccountReply), "", std::nullopt, true},
      {"registration accepted", SignInMode::Register, response(200, kAccountReply), "", std::nullopt, true},
      {"invite accepted", SignInMode::Redeem, response(200, kAccountReply), "", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInRun run(c.reply);
    run.run(request_for(c.mode));
    // Read without the mutex: the worker ran on this thread and has already returned.
    const AuthTask& task = *run.task;
    EXPECT_FALSE(task.busy);
    EXPECT_EQ(task.message, c.message);
    // Stops the test on a mismatch, so the deadline below is only dereferenced when it exists.
    ASSERT_EQ(task.retry_deadline.has_value(), c.wait.has_value());
    if (c.wait) {
      EXPECT_EQ(*task.retry_deadline - kTestNow, *c.wait);
    }
    ASSERT_EQ(task.outcome.has_value(), c.outcome);
    if (c.outcome) {
      EXPECT_EQ(task.outcome->token, "tk-9");
      EXPECT_EQ(task.outcome->user_name, "ann");
      EXPECT_EQ(task.outcome->display_name, "Ann");
      EXPECT_EQ(task.outcome->balance_secs, 0);
      // All three modes get the same account reply, so this flag can only come from the request's
      // mode.
      EXPECT_EQ(task.outcome->registration, c.mode == SignInMode::Register);
    }
    EXPECT_EQ(run.posts.count(), 1);
  }
}

TEST(UiSignInTask, SendsTheFormFieldsEachModeNeeds) {
  struct Case {
    const char* name;
    SignInRequest request;
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"sign in ignores the third field", request_for(SignInMode::SignIn), "/v1/auth/login",
       R"({"username":"ann","password":"pw"})"},
      {"register names the account after the user", request_for(SignInMode::Register), "/v1/auth/register",
       R"({"username":"ann","password":"pw","display_name":"ann","invite_code":"INV"})"},
      {"redeem with a display name", request_for(SignInMode::Redeem, "Bee", "INV", ""), "/v1/auth/redeem",
       R"({"code":"INV","display_name":"Bee"})"},
      {"redeem without one is a Gamer", request_for(SignInMode::Redeem, "", "INV", ""), "/v1/auth/redeem",
       R"({"code":"INV","display_name":"Gamer"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInRun run(response(200, kAccountReply));
    run.run(c.request);
    const auto sent = run.transport->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].base_url, "https://api.test");
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].body, c.body);
    // A missing token and an empty one both pass; only a non-empty token fails.
    EXPECT_FALSE(sent[0].token.has_value() && !sent[0].token->empty());
  }
}

TEST(UiSignInTask, AReplyForAResetFormIsDropped) {
  // One accepted and one rate-limited reply, because they would write different fields: the
  // outcome in the first case, the message and retry deadline in the second.
  for (const Reply& reply : {Reply(response(200, kAccountReply)), Reply(response(429, "", 30))}) {
    SignInRun run(reply);
    const auto stale = begin_sign_in(*run.task, kTestNow);
    ASSERT_TRUE(stale);
    {
      // The user signs out, and the form at once sends a new request.
      std::lock_guard lock(run.task->mutex);
      // The generation moves on so that the number in stale no longer matches. Busy must be
      // cleared too, or the next begin_sign_in would be refused.
      ++run.task->generation;
      run.task->busy = false;
    }
    // Sets busy again and is never finished, so busy still being true at the end shows that the
    // stale worker left it alone.
    ASSERT_TRUE(begin_sign_in(*run.task, kTestNow));

    sign_in_worker(request_for(SignInMode::SignIn), *stale, run.task, run.posts.poster(),
                   testing::fake_task_deps(run.transport));

    EXPECT_TRUE(run.task->busy) << "the newer request is still running";
    EXPECT_FALSE(run.task->outcome);
    EXPECT_FALSE(run.task->retry_deadline);
    EXPECT_EQ(run.task->message, "");
    // A dropped reply still posts once.
    EXPECT_EQ(run.posts.count(), 1);
  }
}

TEST(UiRetryDeadline, NeverPassesTheClocksEnd) {
  const auto last = std::chrono::steady_clock::time_point::max();
  // Only 30 s are left before the clock's last time point, so a wait of 60 s is held at that
  // point; a plain sum would overflow.
  EXPECT_EQ(retry_deadline(last - 30s, 60), last);
  EXPECT_EQ(retry_deadline(last - 1h, std::numeric_limits<std::uint64_t>::max()), last);
}

}  // namespace
}  // namespace velkar::ui
