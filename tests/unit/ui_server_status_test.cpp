// The sign-in screen's server line follows the window's own requests: a request
// that finds no backend turns a stale "online" into "offline".
#include "ui/tasks/server_status_transport.hpp"

#include <gtest/gtest.h>

#include "support/fake_http_transport.hpp"
#include "support/ui_task_fakes.hpp"
#include "ui/tasks/sign_in_task.hpp"

namespace velkar::ui {
namespace {

using testing::FakeHttpTransport;
using Reply = std::expected<HttpResponse, std::string>;

TEST(ServerStatusTransport, EachExchangeTellsWhetherTheBackendIsThere) {
  struct Case {
    const char* name;
    ServerStatus before;
    Reply reply;
    ServerStatus after;
  } cases[] = {
      {"no backend", ServerStatus::Online, std::unexpected("connection refused"), ServerStatus::Unreachable},
      {"timed out", ServerStatus::Unknown, std::unexpected("timed out after 30000 ms"), ServerStatus::Unreachable},
      {"an answer, even a refusal", ServerStatus::Unreachable, HttpResponse{401, "{}"}, ServerStatus::Online},
      {"a proxy's 502 says nothing of the backend", ServerStatus::Unknown, HttpResponse{502, ""},
       ServerStatus::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = std::make_shared<AccountView>();
    view->server_status = c.before;
    auto fake = std::make_shared<FakeHttpTransport>();
    fake->set_reply(c.reply);
    const auto transport = server_status_transport(fake, view);
    const auto got = transport->send(HttpRequest{"https://api.test", "GET", "/v1/bootstrap", {}, {}});
    EXPECT_EQ(got.has_value(), c.reply.has_value());
    EXPECT_EQ(view->server_status, c.after);
    EXPECT_EQ(fake->requests().size(), 1u);
  }
}

// The sign-in that fails for want of a backend shows its network text, and the
// server line beside it no longer says online.
TEST(ServerStatusTransport, AFailedSignInMarksTheServerOffline) {
  auto view = std::make_shared<AccountView>();
  view->server_status = ServerStatus::Online;
  auto task = std::make_shared<AuthTask>();
  testing::PostCounter posts;
  const auto generation = begin_sign_in(*task, testing::kTestNow);
  ASSERT_TRUE(generation);
  const auto deps =
      testing::fake_task_deps(server_status_transport(FakeHttpTransport::failing("connection refused"), view));
  sign_in_worker({SignInMode::SignIn, "https://api.test", "ann", "pw", ""}, *generation, task, posts.poster(), deps);
  EXPECT_EQ(task->message, "ไม่สามารถเชื่อมต่อเซิร์ฟเวอร์ Velkar ได้ กรุณาตรวจสอบอินเทอร์เน็ตหรือเปิดเซิร์ฟเวอร์");
  EXPECT_EQ(view->server_status, ServerStatus::Unreachable);
}

}  // namespace
}  // namespace velkar::ui
