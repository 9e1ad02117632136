/*
 * Pins how a failed HTTP reply becomes the Thai text shown to the user and the wait kept beside
 * it. api_error_message picks the text from status, body and an optional wait handed in by the
 * caller; to_api_error returns that text along with the status, a rate-limit flag and the seconds
 * to wait. The first two tests run one table per function, and the last shows where the two differ
 * on a wait that comes without an error code.
 */
#include <gtest/gtest.h>

#include "api_client/api_error.hpp"

namespace velkar {
namespace {

// Expected when a rate limit is recognised but no usable wait is known.
constexpr const char* kWaitGeneric = "ทำรายการบ่อยเกินไป กรุณารอสักครู่แล้วลองใหม่";
std::string wait_text(int n) { return "ลองบ่อยเกินไป กรุณารออีก " + std::to_string(n) + " วินาทีแล้วลองใหม่"; }

TEST(ApiError, EveryCodeHasItsMessage) {
  // The last two rows reach the fallback, which quotes the code in brackets. "Invalid_Credentials"
  // lands there because the match is case-sensitive, and an empty code leaves the brackets empty.
  // The two node codes share one text on purpose of the table, so changing one message means
  // checking both rows.
  const std::pair<const char*, const char*> table[] = {
      {"credentials_required", "กรุณากรอกชื่อผู้ใช้และรหัสผ่าน"},
      {"invalid_credentials", "ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง"},
      {"invalid_username", "ชื่อผู้ใช้ต้องยาว 3-32 ตัวอักษร (a-z, 0-9, ., _, -)"},
      {"username_taken", "ชื่อผู้ใช้นี้มีคนใช้แล้ว กรุณาใช้ชื่ออื่น"},
      {"password_too_short", "รหัสผ่านต้องมีอย่างน้อย 6 ตัวอักษร"},
      {"invite_code_required", "กรุณากรอกรหัสเชิญ Beta"},
      {"invalid_invite_code", "รหัสเชิญไม่ถูกต้อง กรุณาตรวจสอบอีกครั้ง"},
      {"invite_code_exhausted", "รหัสเชิญนี้ถูกใช้ครบจำนวนแล้ว"},
      {"unauthorized", "เซสชันหมดอายุ กรุณาเข้าสู่ระบบใหม่อีกครั้ง"},
      {"insufficient_balance", "เครดิตชั่วโมงไม่พอ กรุณาเติมชั่วโมงผ่านเมนูเติมเครดิต"},
      {"node_full", "โหนดนี้ไม่พร้อมใช้งาน กรุณาเลือกโหนดอื่นหรือโหมด Auto"},
      {"node_unavailable", "โหนดนี้ไม่พร้อมใช้งาน กรุณาเลือกโหนดอื่นหรือโหมด Auto"},
      {"relay_agent_unreachable", "โหนดเชื่อมต่อชั่วคราวขัดข้อง กรุณาลองใหม่อีกครั้ง"},
      {"Invalid_Credentials", "เกิดข้อผิดพลาดจากเซิร์ฟเวอร์ (Invalid_Credentials)"},
      {"", "เกิดข้อผิดพลาดจากเซิร์ฟเวอร์ ()"},
  };
  for (const auto& [code, message] : table) {
    // The code is pasted in unescaped, so a new row must not contain a quote or a backslash.
    std::string body = std::string(R"({"error":")") + code + R"("})";
    EXPECT_EQ(api_error_message(400, body, false, 0), message) << code;
  }
}

TEST(ApiError, ToApiErrorWaitRules) {
  struct Case {
    const char* name;
    std::uint32_t status;
    const char* body;
    // A wait known from outside the body. It counts only if the body has no usable one: a body
    // wait of 12 beats a hint of 30.
    std::optional<std::uint32_t> hint;
    std::string message;
    // Follows the status, not the code: "rate_limited" on a 400 gets the rate-limit text but
    // leaves this false.
    bool rate_limited;
    // Falls back to 60 when no usable wait is found, which includes -5 and 2.5 in the body. Zero
    // is a real value and stays 0, so it must not be treated as absent.
    std::uint64_t retry_after;
  } cases[] = {
      {"credentials", 401, R"({"error":"invalid_credentials"})", std::nullopt, "ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง", false, 60},
      {"body wait", 429, R"({"error":"rate_limited","retry_after_secs":12})", std::nullopt, wait_text(12), true, 12},
      {"body wait beats hint", 429, R"({"error":"rate_limited","retry_after_secs":12})", 30, wait_text(12), true, 12},
      {"hint wait", 429, R"({"error":"rate_limited"})", 30, wait_text(30), true, 30},
      {"nothing known", 429, "", std::nullopt, kWaitGeneric, true, 60},
      {"rate code on 400", 400, R"({"error":"rate_limited"})", std::nullopt, kWaitGeneric, false, 60},
      {"wait without code", 429, R"({"retry_after_secs":10})", std::nullopt, wait_text(10), true, 10},
      {"negative ignored", 429, R"({"error":"rate_limited","retry_after_secs":-5})", std::nullopt, kWaitGeneric, true, 60},
      {"fraction ignored", 429, R"({"error":"rate_limited","retry_after_secs":2.5})", std::nullopt, kWaitGeneric, true,
       60},
      {"zero kept", 429, R"({"error":"rate_limited","retry_after_secs":0})", std::nullopt, wait_text(0), true, 0},
      {"code not text", 403, R"({"error":42})", std::nullopt, "เซิร์ฟเวอร์ตอบกลับผิดพลาด (HTTP 403)", false, 60},
      {"html page", 502, "<html>Bad Gateway</html>", std::nullopt, "เซิร์ฟเวอร์ตอบกลับผิดพลาด (HTTP 502)", false, 60},
      {"duplicate key is not JSON", 401, R"({"error":"unauthorized","error":"x"})", std::nullopt,
       "เซิร์ฟเวอร์ตอบกลับผิดพลาด (HTTP 401)", false, 60},
      {"array body", 500, R"(["error"])", std::nullopt, "เซิร์ฟเวอร์ตอบกลับผิดพลาด (HTTP 500)", false, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiError e = to_api_error(c.status, c.body, c.hint);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.rate_limited, c.rate_limited);
    EXPECT_EQ(e.retry_after_secs, c.retry_after);
    EXPECT_EQ(e.status, c.status);
  }
}

TEST(ApiError, MessageAloneIgnoresBodyWaitWithoutCode) {
  // The top-up path: a 429 with a wait but no code shows the generic text.
  EXPECT_EQ(api_error_message(429, R"({"retry_after_secs":10})", false, 0), kWaitGeneric);
  // Without a code the body's 10 is ignored and the caller's 7 is shown. to_api_error does show
  // such a body wait, as its "wait without code" case expects.
  EXPECT_EQ(api_error_message(429, R"({"retry_after_secs":10})", true, 7), wait_text(7));
  // With the code present the body's own wait is read, even though the caller passes none.
  EXPECT_EQ(api_error_message(429, R"({"error":"rate_limited","retry_after_secs":10})", false, 0), wait_text(10));
  EXPECT_EQ(api_error_message(429, R"({"error":"rate_limited"})", true, 5), wait_text(5));
}

}  // namespace
}  // namespace velkar
