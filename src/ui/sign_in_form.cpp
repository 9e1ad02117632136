/*
 * Runs the sign-in form: it checks the input, matches the edit controls to the mode and builds the
 * request. A submission passes the busy and retry gate, then stores the backend address, then
 * checks the fields, and only then reaches deps.start_sign_in. The message, the busy flag and the
 * retry deadline sit in the shared AuthTask; its lock is released before the host is called.
 */
#include "ui/sign_in_form.hpp"

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace velkar::ui {
namespace {

using Clock = std::chrono::steady_clock;

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

constexpr std::string_view mode_label(SignInMode mode) {
  switch (mode) {
    case SignInMode::SignIn:
      return "เข้าสู่ระบบ";
    case SignInMode::Register:
      return "สมัครสมาชิก & รับทดลองฟรี 2 ชม.";
    // Redeem leaves the switch for the return below, so the function returns a label on every
    // path.
    case SignInMode::Redeem:
      break;
  }
  return "เปิดใช้งานรหัส Beta";
}

}  // namespace

// Expects trimmed fields, as submit_sign_in passes them; a field of spaces would count as filled.
// Redeem looks at the second field alone, because the code is typed into the Secret box.
std::optional<std::string_view> sign_in_input_error(SignInMode mode, std::string_view first,
                                                    std::string_view second) {
  switch (mode) {
    case SignInMode::SignIn:
      if (first.empty() || second.empty()) return "กรุณากรอกชื่อผู้ใช้และรหัสผ่านให้ครบถ้วน";
      return std::nullopt;
    case SignInMode::Register:
      if (first.size() < 3) return "ชื่อผู้ใช้ต้องมีอย่างน้อย 3 ตัวอักษร (a-z, 0-9)";
      if (second.size() < 6) return "รหัสผ่านต้องมีอย่างน้อย 6 ตัวอักษร";
      return std::nullopt;
    case SignInMode::Redeem:
      break;
  }
  if (second.empty()) return "กรุณากรอกรหัสเชิญ Beta เช่น KIVO-LANTEX-58";
  return std::nullopt;
}

std::optional<std::string> accepted_backend_url(std::string_view typed) {
  std::string_view url = trim_unicode_space(typed);
  const std::size_t scheme = url.starts_with("https://") ? 8 : url.starts_with("http://") ? 7 : 0;
  if (scheme == 0) return std::nullopt;
  while (url.size() > scheme && url.back() == '/') url.remove_suffix(1);
  // "http://" alone, or a path with no host before it, names no backend.
  if (url.size() == scheme || url[scheme] == '/') return std::nullopt;
  return std::string(url);
}

void take_backend_url(WindowState& state, const WindowHost& host) {
  // Input that is not accepted leaves the stored address as it was, and no message is set.
  if (auto url = accepted_backend_url(host.edit_text(EditId::BackendUrl))) state.config.api_base_url = std::move(*url);
}

void apply_control_visibility(const WindowState& state, WindowHost& host) {
  const bool form = !state.signed_in;
  host.show_edit(EditId::UserName, form);
  host.show_edit(EditId::Secret, form);
  host.show_edit(EditId::Invite, form && state.sign_in_mode == SignInMode::Register);
  host.show_edit(EditId::BackendUrl, form && state.url_panel_shown);
  // In Redeem mode the Secret box holds an invitation code, which is shown in clear.
  if (form) host.set_edit_masked(EditId::Secret, state.sign_in_mode != SignInMode::Redeem);
  host.invalidate();
}

void set_sign_in_mode(WindowState& state, WindowHost& host, SignInMode mode) {
  // Without this return, choosing the current mode again would wipe the secret and the invitation
  // already typed.
  if (mode == state.sign_in_mode) return;
  state.sign_in_mode = mode;
  {
    std::lock_guard lock(state.shared.auth->mutex);
    state.shared.auth->message.clear();
  }
  host.set_edit_text(EditId::Secret, "");
  host.set_edit_text(EditId::Invite, "");
  apply_control_visibility(state, host);
}

// Takes no lock, so the caller must hold auth.mutex. A deadline equal to now counts as over.
bool waiting_for_retry(const AuthTask& auth, Clock::time_point now) {
  return auth.retry_deadline && *auth.retry_deadline > now;
}

void submit_sign_in(WindowState& state, WindowHost& host, const SignInFormDeps& deps) {
  {
    std::lock_guard lock(state.shared.auth->mutex);
    if (state.shared.auth->busy || waiting_for_retry(*state.shared.auth, deps.now())) return;
  }
  // Has to run before the request is built, which takes the address from state.config.
  take_backend_url(state, host);
  SignInRequest request{state.sign_in_mode, state.config.api_base_url, trimmed(host.edit_text(EditId::UserName)),
                        trimmed(host.edit_text(EditId::Secret)), trimmed(host.edit_text(EditId::Invite))};
  if (const auto error = sign_in_input_error(request.mode, request.first, request.second)) {
    std::lock_guard lock(state.shared.auth->mutex);
    state.shared.auth->message = std::string(*error);
    return;
  }
  deps.start_sign_in(std::move(request));
}

std::string submit_label(SignInMode mode, bool busy, std::optional<Clock::time_point> deadline, Clock::time_point now,
                         std::uint32_t tick) {
  // The dots cycle from none to three: tick 5 gives one, tick 8 gives none.
  if (busy) return fmt::format("กำลังตรวจสอบข้อมูล{}", std::string(tick % 4, '.'));
  if (deadline && *deadline > now) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(*deadline - now).count();
    // The cast drops the fraction, so one is added: 4.3 seconds left show as 5, and the last
    // second shows 1 instead of 0.
    return fmt::format("รออีก {} วินาที...", left + 1);
  }
  return std::string(mode_label(mode));
}

// Looks at the stored address, not at the text in the edit box, and compares in lower case, so
// "LOCALHOST" matches too.
bool demo_link_shown(const WindowState& state) {
  if (state.sign_in_mode != SignInMode::SignIn) return false;
  const std::string url = ascii_lower(state.config.api_base_url);
  return url.find("://127.0.0.1") != std::string::npos || url.find("://localhost") != std::string::npos;
}

}  // namespace velkar::ui
