/*
 * Drives ApiClient through a fake transport that gives a prepared reply, and checks both sides of
 * it: the requests the fake recorded, and the values or error texts made from a status and body.
 * Operations word the same failure differently, so the tables pair one reply with the result
 * expected of each operation. Login, register and redeem return a structured error, while the
 * session and order calls return a plain string.
 */
#include <gtest/gtest.h>

#include "api_client/api_client.hpp"
#include "support/fake_http_transport.hpp"

namespace velkar {
namespace {

using testing::FakeHttpTransport;

// A complete redeem reply; SignInFamilyErrors inserts a field right after the opening brace, so
// the text must start with one and have a member following it.
constexpr const char* kRedeem = R"({"token":"tk","user":{"id":"u","display_name":"Ann","balance_secs":60}})";
// What login reports in place of the transport's own error text, which bootstrap, in contrast,
// passes through.
constexpr const char* kUnreachable =
    "ไม่สามารถเชื่อมต่อเซิร์ฟเวอร์ Velkar ได้ กรุณาตรวจสอบอินเทอร์เน็ตหรือเปิดเซิร์ฟเวอร์";

// The results are discarded because only the recorded requests matter here. Request i is checked
// against row i of the table, so a call added or moved needs the same change in the rows.
TEST(ApiClient, RequestsCarryPathMethodTokenAndBody) {
  auto fake = FakeHttpTransport::replying(200, "{}");
  ApiClient client("https://api.test/base//", "tk", fake);
  EXPECT_EQ(client.base_url(), "https://api.test/base");
  (void)client.health();
  (void)client.login("ann", "pw");
  (void)client.register_account("ann", "pw", "INV");
  (void)client.redeem("INV", "Gamer");
  client.logout();
  (void)client.bootstrap();
  (void)client.start_session("rob-run", "eu", "n1", "PK=");
  (void)client.heartbeat("s1", 1, 2, 3, 0.5f);
  (void)client.stop_session("s1", "user_disconnect", 1, 2);
  (void)client.create_order("starter_30h");

  // The two flags say whether a token or body is present at all, not what it holds. Health and the
  // sign-in calls go without the token even though this client has one.
  struct Want {
    const char* method;
    const char* path;
    bool token;
    bool body;
  } want[] = {
      {"GET", "/v1/health", false, false},           {"POST", "/v1/auth/login", false, true},
      {"POST", "/v1/auth/register", false, true},    {"POST", "/v1/auth/redeem", false, true},
      {"POST", "/v1/auth/logout", true, true},       {"GET", "/v1/bootstrap", true, false},
      {"POST", "/v1/sessions/start", true, true},    {"POST", "/v1/sessions/heartbeat", true, true},
      {"POST", "/v1/sessions/stop", true, true},     {"POST", "/v1/billing/orders", true, true},
  };
  auto seen = fake->requests();
  // Has to stop the test on a mismatch, since the loop runs to seen.size() and extra requests
  // would index past the end of the table.
  ASSERT_EQ(seen.size(), std::size(want));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(seen[i].base_url, "https://api.test/base");
    EXPECT_EQ(seen[i].method, want[i].method);
    EXPECT_EQ(seen[i].path, want[i].path);
    EXPECT_EQ(seen[i].token.has_value(), want[i].token);
    if (want[i].token) {
      EXPECT_EQ(*seen[i].token, "tk");
    }
    EXPECT_EQ(seen[i].body.has_value(), want[i].body);
  }
  // Request 4 is the logout: a POST with an empty JSON object, not one without a body.
  EXPECT_EQ(*seen[4].body, "{}");
  // Request 2 is the registration. The user name is sent as the display name too, and the
  // comparison is on exact text, so the order of the fields counts.
  EXPECT_EQ(*seen[2].body, R"({"username":"ann","password":"pw","display_name":"ann","invite_code":"INV"})");
}

// Status 0 means that no HTTP reply arrived. The retry time is 60 seconds in the rows where the
// reply names none, and 30 where the fake is given 30; only the 429 row sets rate_limited.
TEST(ApiClient, SignInFamilyErrors) {
  struct Case {
    const char* name;
    std::shared_ptr<FakeHttpTransport> fake;
    std::string message;
    std::uint32_t status;
    bool rate_limited;
    std::uint64_t retry;
  } cases[] = {
      {"unreachable", FakeHttpTransport::failing("request to x failed: refused"), kUnreachable, 0, false, 60},
      {"unreadable success", FakeHttpTransport::replying(200, R"({"token":"a","token":"b"})"),
       "parse login response: ", 200, false, 60},
      {"refused", FakeHttpTransport::replying(401, R"({"error":"invalid_credentials"})"),
       "ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง", 401, false, 60},
      {"rate limited by header", FakeHttpTransport::replying(429, "", 30),
       "ลองบ่อยเกินไป กรุณารออีก 30 วินาทีแล้วลองใหม่", 429, true, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ApiClient("http://h", "", c.fake).login("ann", "pw");
    ASSERT_FALSE(r);
    // Only the start is compared, because a parse error goes on with details that the test leaves
    // open.
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_EQ(r.error().rate_limited, c.rate_limited);
    EXPECT_EQ(r.error().retry_after_secs, c.retry);
  }
  // An empty object is valid JSON but lacks the record's fields, so it still counts as unreadable,
  // and the prefix names the operation.
  auto reg = ApiClient("http://h", "", FakeHttpTransport::replying(200, "{}")).register_account("a", "b", "c");
  EXPECT_TRUE(reg.error().message.starts_with("parse register response: ")) << reg.error().message;
  auto red = ApiClient("http://h", "", FakeHttpTransport::replying(200, "{}")).redeem("c", "d");
  EXPECT_TRUE(red.error().message.starts_with("parse redeem response: ")) << red.error().message;

  // A success reply that also carries an error code is still the record.
  std::string with_error = std::string(kRedeem).insert(1, R"("error":"unauthorized",)");
  // The body now begins with the error field, followed by the token; the status 200 decides the
  // outcome.
  auto ok = ApiClient("http://h", "", FakeHttpTransport::replying(200, with_error)).redeem("c", "d");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->token, "tk");
}

// Heartbeat and stop_session quote status and body for every error status here. Bootstrap does so
// too except for 401, which becomes a fixed marker. Start_session has its own sentences for 401
// and 402, and create_order has one for each failure but an unreadable 200.
TEST(ApiClient, SessionOperationTexts) {
  using Fake = FakeHttpTransport;
  struct Case {
    const char* name;
    std::shared_ptr<Fake> fake;
    // How each operation's error must start, in the order of the calls in the loop.
    std::string bootstrap, start, beat, stop, order;
  } cases[] = {
      {"transport failure", Fake::failing("request to http://h/v1/x failed: Couldn't connect to server"),
       "request to http://h/v1/x failed: Couldn't connect to server",
       "request to http://h/v1/x failed: Couldn't connect to server",
       "request to http://h/v1/x failed: Couldn't connect to server",
       "request to http://h/v1/x failed: Couldn't connect to server",
       "ไม่สามารถสร้าง QR PromptPay ได้ (ติดต่อเซิร์ฟเวอร์ไม่ได้)"},
      {"401", Fake::replying(401, R"({"error":"unauthorized"})"), "UNAUTHORIZED_401",
       "เซสชันหมดอายุ กรุณาเข้าสู่ระบบใหม่อีกครั้ง", R"(heartbeat failed (HTTP 401): {"error":"unauthorized"})",
       R"(stop_session failed (HTTP 401): {"error":"unauthorized"})", "เซสชันหมดอายุ กรุณาเข้าสู่ระบบใหม่อีกครั้ง"},
      {"402", Fake::replying(402, R"({"error":"insufficient_balance"})"),
       R"(bootstrap failed (HTTP 402): {"error":"insufficient_balance"})",
       "เครดิตชั่วโมงไม่พอ กรุณาเติมเครดิตผ่านเมนูเติมชั่วโมง",
       R"(heartbeat failed (HTTP 402): {"error":"insufficient_balance"})",
       R"(stop_session failed (HTTP 402): {"error":"insufficient_balance"})",
       "เครดิตชั่วโมงไม่พอ กรุณาเติมชั่วโมงผ่านเมนูเติมเครดิต"},
      {"500 oops", Fake::replying(500, "oops"), "bootstrap failed (HTTP 500): oops",
       "start_session failed (HTTP 500): oops", "heartbeat failed (HTTP 500): oops",
       "stop_session failed (HTTP 500): oops", "เซิร์ฟเวอร์ตอบกลับผิดพลาด (HTTP 500)"},
      {"429 with header only", Fake::replying(429, R"({"retry_after_secs":10})"),
       R"(bootstrap failed (HTTP 429): {"retry_after_secs":10})",
       R"(start_session failed (HTTP 429): {"retry_after_secs":10})",
       R"(heartbeat failed (HTTP 429): {"retry_after_secs":10})",
       R"(stop_session failed (HTTP 429): {"retry_after_secs":10})", "ทำรายการบ่อยเกินไป กรุณารอสักครู่แล้วลองใหม่"},
      {"unreadable 200", Fake::replying(200, "[]"), "parse bootstrap response: ", "parse start_session response: ",
       "parse heartbeat response: ", "parse stop_session response: ", "parse order response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiClient client("http://h", "tk", c.fake);
    // Generic because the operations return different result types. ASSERT_FALSE leaves only the
    // lambda, so an operation that wrongly succeeds is reported and the ones after it are still
    // checked.
    auto starts = [](const auto& result, const std::string& want) {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().starts_with(want)) << result.error() << "\nwant: " << want;
    };
    starts(client.bootstrap(), c.bootstrap);
    starts(client.start_session("g", "eu", "n", "k"), c.start);
    starts(client.heartbeat("s", 0, 0, std::nullopt, 0), c.beat);
    starts(client.stop_session("s", "user_disconnect", 0, 0), c.stop);
    starts(client.create_order("p"), c.order);
  }
  // Compared in full, where the table checks only the start: the marker carries no status text or
  // body after it.
  EXPECT_EQ(ApiClient("http://h", "tk", Fake::replying(401, "")).bootstrap().error(), "UNAUTHORIZED_401");
  // With the rate_limited code and a wait of 9, the message names the 9 seconds; the 429 row in
  // the table has neither and gets a general request to wait.
  EXPECT_EQ(ApiClient("http://h", "tk", Fake::replying(429, R"({"error":"rate_limited"})", 9))
                .create_order("p")
                .error(),
            "ลองบ่อยเกินไป กรุณารออีก 9 วินาทีแล้วลองใหม่");
}

TEST(ApiClient, HealthAndLogoutNeverFail) {
  // Health looks at the status and not the body, so text that is not JSON passes with 200. A 204
  // is a no although it is also a success status, and a transport failure becomes false instead of
  // an error.
  EXPECT_TRUE(ApiClient("http://h", "", FakeHttpTransport::replying(200, "not json")).health());
  EXPECT_FALSE(ApiClient("http://h", "", FakeHttpTransport::replying(204, "")).health());
  EXPECT_FALSE(ApiClient("http://h", "", FakeHttpTransport::failing("down")).health());
  // Logout is fire and forget: a failed exchange or an error status ends it
  // quietly, after its one request.
  for (auto fake : {FakeHttpTransport::failing("down"), FakeHttpTransport::replying(500, "oops")}) {
    EXPECT_NO_THROW(ApiClient("http://h", "tk", fake).logout());
    auto seen = fake->requests();
    // Stops here on a wrong count, since the next line reads the first request.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/auth/logout");
  }
}

TEST(ApiClient, EmptyTokenIsSentEmpty) {
  auto fake = FakeHttpTransport::replying(200, "{}");
  (void)ApiClient("http://h", "", fake).bootstrap();
  ASSERT_EQ(fake->requests().size(), 1u);
  // Comparing whole optionals checks presence along with content: a request that left the token
  // out would hold nullopt and fail.
  EXPECT_EQ(fake->requests()[0].token, std::optional<std::string>(""));
}

}  // namespace
}  // namespace velkar
