/*
 * Chooses the message for a refused reply from the error code in its JSON body, or from the HTTP
 * status when there is no code. Both public functions read the body through read_error_body, which
 * never fails but leaves fields empty. to_api_error first settles the wait time, then calls
 * api_error_message for the text and fills in the fields a caller can act on.
 */
#include "api_client/api_error.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "json/strict_json.hpp"
#include "util/display_text.hpp"

namespace velkar {
namespace {

constexpr std::string_view kNodeUnavailable = "โหนดนี้ไม่พร้อมใช้งาน กรุณาเลือกโหนดอื่นหรือโหมด Auto";

// The size is fixed at 12 and must change with the entries: one too many does not compile, and one
// too few leaves an empty pair that would match an empty code.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kCodeMessages{{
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
    {"node_full", kNodeUnavailable},
    {"node_unavailable", kNodeUnavailable},
}};

// Real error codes are short words; the message box has room for one line.
constexpr std::size_t kShownCodeChars = 64;

constexpr std::string_view kRelayAgentUnreachable = "โหนดเชื่อมต่อชั่วคราวขัดข้อง กรุณาลองใหม่อีกครั้ง";

struct ErrorBody {
  std::optional<std::string> code;           // the "error" member when it is a string
  std::optional<std::uint64_t> retry_after;  // "retry_after_secs" when a non-negative integer
};

// A body that is not a JSON object, such as an HTML error page, gives two empty fields, and the
// caller falls back to the status.
ErrorBody read_error_body(std::string_view body) {
  ErrorBody out;
  auto doc = parse_strict_json(body);
  if (!doc || !doc->is_object()) return out;
  if (auto it = doc->find("error"); it != doc->end() && it->is_string()) out.code = it->get<std::string>();
  if (auto it = doc->find("retry_after_secs"); it != doc->end() && it->is_number_integer()) {
    // The sign is tested before the cast, since -1 would otherwise turn into a huge wait. Negative
    // and fractional numbers are ignored.
    if (it->is_number_unsigned()) out.retry_after = it->get<std::uint64_t>();
    else if (it->get<std::int64_t>() >= 0) out.retry_after = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return out;
}

std::string rate_limited_text(std::optional<std::uint64_t> wait) {
  if (wait) return fmt::format("ลองบ่อยเกินไป กรุณารออีก {} วินาทีแล้วลองใหม่", *wait);
  return "ทำรายการบ่อยเกินไป กรุณารอสักครู่แล้วลองใหม่";
}

std::string code_message(std::string_view code) {
  if (code == "relay_agent_unreachable") return std::string(kRelayAgentUnreachable);
  for (const auto& [known, message] : kCodeMessages) {
    if (known == code) return std::string(message);
  }
  // An unlisted code is shown itself, shortened, so the user can still report it.
  return fmt::format("เกิดข้อผิดพลาดจากเซิร์ฟเวอร์ ({})", cut_to_chars(code, kShownCodeChars));
}

}  // namespace

std::string api_error_message(std::uint32_t status, std::string_view body, bool wait_known,
                              std::uint64_t wait_secs) {
  const ErrorBody parsed = read_error_body(body);
  const std::optional<std::uint64_t> caller_wait = wait_known ? std::optional(wait_secs) : std::nullopt;
  // A code outranks the status: a 429 carrying "node_full" gives the node message, not the rate
  // limit text.
  if (parsed.code) {
    // For this code the wait in the body wins over the caller's.
    if (*parsed.code == "rate_limited") return rate_limited_text(parsed.retry_after ? parsed.retry_after : caller_wait);
    return code_message(*parsed.code);
  }
  if (status == 429) return rate_limited_text(caller_wait);
  return fmt::format("เซิร์ฟเวอร์ตอบกลับผิดพลาด (HTTP {})", status);
}

ApiError to_api_error(std::uint32_t status, std::string_view body, std::optional<std::uint32_t> retry_hint) {
  std::optional<std::uint64_t> wait = read_error_body(body).retry_after;
  // With 30 in the body and a hint of 10, the wait is 30; the hint counts only when the body has
  // none.
  if (!wait && retry_hint) wait = *retry_hint;
  ApiError e;
  // Called before the default of 60 applies, so the message never quotes a number of seconds that
  // the backend did not send.
  e.message = api_error_message(status, body, wait.has_value(), wait.value_or(0));
  // Follows the status alone: a 503 with code "rate_limited" gets the rate limit text but leaves
  // this false.
  e.rate_limited = status == 429;
  e.retry_after_secs = wait.value_or(60);
  e.status = status;
  return e;
}

}  // namespace velkar
