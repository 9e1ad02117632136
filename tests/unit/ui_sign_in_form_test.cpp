/*
 * Runs the sign-in form without a real window: a fake host holds the edit texts, the visible set
 * and the masked flags. A submit reads those texts, checks and trims them, stores the backend URL
 * in the config and hands one request to the injected starter. The starter marks the shared auth
 * task busy, and that task also carries the error message and the retry deadline, so one submit
 * decides what the next may do. The rules for input, URL, button label and demo link are checked
 * by tables.
 */
#include "ui/sign_in_form.hpp"

#include <gtest/gtest.h>

#include "support/fake_window_host.hpp"

namespace velkar::ui {
namespace {

using testing::FakeWindowHost;
using Clock = std::chrono::steady_clock;

// Signing in only needs both fields filled. Registering needs at least 3 bytes of name and 6 of
// password, so "ab" and "12345" each fall one short. Redeeming looks at the second field, the
// code, and accepts an empty first one.
TEST(SignInForm, InputChecksCountBytesPerMode) {
  struct Case {
    SignInMode mode;
    const char* first;
    const char* second;
    const char* error;  // nullptr: the request may go
  } cases[] = {
      {SignInMode::SignIn, "ann", "pw", nullptr},
      {SignInMode::SignIn, "", "pw", "กรุณากรอกชื่อผู้ใช้และรหัสผ่านให้ครบถ้วน"},
      {SignInMode::SignIn, "ann", "", "กรุณากรอกชื่อผู้ใช้และรหัสผ่านให้ครบถ้วน"},
      {SignInMode::Register, "ab", "secret1", "ชื่อผู้ใช้ต้องมีอย่างน้อย 3 ตัวอักษร (a-z, 0-9)"},
      {SignInMode::Register, "ก", "secret1", nullptr},  // one Thai letter is three bytes
      {SignInMode::Register, "abc", "12345", "รหัสผ่านต้องมีอย่างน้อย 6 ตัวอักษร"},
      {SignInMode::Register, "abc", "123456", nullptr},
      {SignInMode::Redeem, "", "KIVO-1", nullptr},
      {SignInMode::Redeem, "Pro", "", "กรุณากรอกรหัสเชิญ Beta เช่น KIVO-LANTEX-58"},
  };
  for (const Case& c : cases) {
    auto error = sign_in_input_error(c.mode, c.first, c.second);
    if (c.error) {
      EXPECT_EQ(error, std::string_view(c.error)) << c.first << "/" << c.second;
    } else {
      EXPECT_FALSE(error) << c.first << "/" << c.second;
    }
  }
}

TEST(SignInForm, BackendUrlNeedsASchemeAndAHost) {
  struct Case {
    const char* typed;
    std::optional<std::string> stored;
  } cases[] = {
      {"https://api.test", "https://api.test"},
      {"  http://127.0.0.1:8080// ", "http://127.0.0.1:8080"},
      {"https://api.test/base/", "https://api.test/base"},
      {"http://", std::nullopt},
      {"https://", std::nullopt},
      {"http:///path", std::nullopt},
      {"https:////", std::nullopt},
      {"api.test", std::nullopt},
      {"ftp://api.test", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(accepted_backend_url(c.typed), c.stored) << c.typed;
}

// Both callbacks capture this, so a Form must stay where it was built: a copy's deps would still
// act on the first object. The clock is read through the member at each call, which lets a test
// move time by changing now.
struct Form {
  WindowState state;
  FakeWindowHost host;
  std::vector<SignInRequest> started;
  Clock::time_point now = Clock::now();
  // As the real starter does: refused while busy or waiting, else marked busy.
  SignInFormDeps deps{[this](SignInRequest r) {
                        // The request is recorded only if begin_sign_in accepts it. It works on
                        // the same auth task the tests inspect, so a second submit sees the busy
                        // mark left by the first.
                        if (begin_sign_in(*state.shared.auth, now)) started.push_back(std::move(r));
                      },
                      [this] { return now; }};
};

// Choosing the mode already in use must change nothing, or a click on the active tab would wipe a
// typed password. All three fields start filled so that each clearing, and the one survivor, can
// be seen.
TEST(SignInForm, ModeSwitchClearsTheMessageAndTheSecondAndThirdFieldsOnly) {
  Form f;
  f.host.texts = {{EditId::UserName, "ann"}, {EditId::Secret, "pw"}, {EditId::Invite, "INV"}};
  f.state.shared.auth->message = "old";
  set_sign_in_mode(f.state, f.host, SignInMode::SignIn);  // the current mode: nothing
  EXPECT_EQ(f.state.shared.auth->message, "old");
  EXPECT_EQ(f.host.texts[EditId::Secret], "pw");

  set_sign_in_mode(f.state, f.host, SignInMode::Register);
  EXPECT_EQ(f.state.shared.auth->message, "");
  EXPECT_EQ(f.host.texts[EditId::UserName], "ann");
  EXPECT_EQ(f.host.texts[EditId::Secret], "");
  EXPECT_EQ(f.host.texts[EditId::Invite], "");
}

// Being signed in hides every field, whatever the mode or the URL panel say. Otherwise the invite
// field belongs to registering alone, and the URL field follows its panel in any mode.
TEST(SignInForm, VisibilityFollowsScreenModeAndUrlPanel) {
  using E = EditId;
  struct Case {
    bool signed_in;
    SignInMode mode;
    bool url_panel;
    std::set<EditId> shown;
    bool secret_masked;
  } cases[] = {
      {false, SignInMode::SignIn, false, {E::UserName, E::Secret}, true},
      {false, SignInMode::Register, false, {E::UserName, E::Secret, E::Invite}, true},
      {false, SignInMode::Redeem, true, {E::UserName, E::Secret, E::BackendUrl}, false},
      {true, SignInMode::Register, true, {}, true},
  };
  for (const Case& c : cases) {
    Form f;
    // Starts masked so that the redeem row proves the call removes the mask; there the field holds
    // an invite code, not a password.
    f.host.masked[E::Secret] = true;
    f.state.signed_in = c.signed_in;
    f.state.sign_in_mode = c.mode;
    f.state.url_panel_shown = c.url_panel;
    apply_control_visibility(f.state, f.host);
    EXPECT_EQ(f.host.visible, c.shown);
    EXPECT_EQ(f.host.masked[E::Secret], c.secret_masked);
  }
}

TEST(SignInForm, SubmitChecksThenStartsOneTrimmedRequest) {
  Form f;
  f.state.sign_in_mode = SignInMode::Register;
  f.host.texts = {{EditId::UserName, " ann "}, {EditId::Secret, "secret1\t"}, {EditId::Invite, " INV "},
                  {EditId::BackendUrl, "http://127.0.0.1:9/"}};
  submit_sign_in(f.state, f.host, f.deps);
  ASSERT_EQ(f.started.size(), 1u);
  const SignInRequest& r = f.started[0];
  EXPECT_EQ(r.mode, SignInMode::Register);
  EXPECT_EQ(r.base_url, "http://127.0.0.1:9");
  // std::tie can bind the literals because they are lvalues, and each string is then compared with
  // its literal by content.
  EXPECT_EQ(std::tie(r.first, r.second, r.third), std::tie("ann", "secret1", "INV"));
  EXPECT_TRUE(f.state.shared.auth->busy);
  // The cleaned URL, without its last slash, goes into the config as well as into the request, so
  // the two agree.
  EXPECT_EQ(f.state.config.api_base_url, "http://127.0.0.1:9");

  submit_sign_in(f.state, f.host, f.deps);  // busy: ignored
  EXPECT_EQ(f.started.size(), 1u);
}

TEST(SignInForm, SubmitIsRefusedByChecksAndDuringTheRetryWait) {
  Form f;
  f.host.texts = {{EditId::UserName, "ann"}};
  // The secret is empty, so the check fails before the starter is called: the message is set, but
  // the task never becomes busy.
  submit_sign_in(f.state, f.host, f.deps);
  EXPECT_TRUE(f.started.empty());
  EXPECT_EQ(f.state.shared.auth->message, "กรุณากรอกชื่อผู้ใช้และรหัสผ่านให้ครบถ้วน");
  EXPECT_FALSE(f.state.shared.auth->busy);

  f.host.texts[EditId::Secret] = "pw";
  f.state.shared.auth->retry_deadline = f.now + std::chrono::seconds(30);
  submit_sign_in(f.state, f.host, f.deps);
  EXPECT_TRUE(f.started.empty()) << "waiting for the backend's retry deadline";
  // Now equals the deadline exactly, and the submit goes through: the wait ends at the deadline,
  // not after it.
  f.now += std::chrono::seconds(30);
  submit_sign_in(f.state, f.host, f.deps);
  EXPECT_EQ(f.started.size(), 1u) << "the deadline has passed";
}

// The countdown is the whole seconds left plus one: 30 s reads 31 and 500 ms reads 1, so a running
// wait never shows 0. A deadline already past counts as none and gives the mode's label. While
// busy, the tick sets the dots: none at 0, three at 7.
TEST(SignInForm, SubmitLabelShowsBusyDotsCountdownOrTheModeLabel) {
  const auto now = Clock::now();
  struct Case {
    SignInMode mode;
    bool busy;
    std::optional<Clock::time_point> deadline;
    std::uint32_t tick;
    const char* label;
  } cases[] = {
      {SignInMode::SignIn, false, std::nullopt, 0, "เข้าสู่ระบบ"},
      {SignInMode::Register, false, std::nullopt, 0, "สมัครสมาชิก & รับทดลองฟรี 2 ชม."},
      {SignInMode::Redeem, false, now - std::chrono::seconds(1), 0, "เปิดใช้งานรหัส Beta"},
      {SignInMode::SignIn, true, std::nullopt, 0, "กำลังตรวจสอบข้อมูล"},
      {SignInMode::SignIn, true, std::nullopt, 7, "กำลังตรวจสอบข้อมูล..."},
      {SignInMode::SignIn, false, now + std::chrono::seconds(30), 0, "รออีก 31 วินาที..."},
      {SignInMode::SignIn, false, now + std::chrono::milliseconds(500), 0, "รออีก 1 วินาที..."},
  };
  for (const Case& c : cases) EXPECT_EQ(submit_label(c.mode, c.busy, c.deadline, now, c.tick), c.label);
}

// Both conditions must hold: the mode is signing in and the URL's host is loopback. Letter case in
// the URL does not matter.
TEST(SignInForm, DemoLinkOnlyInSignInModeOnALoopbackBackend) {
  struct Case {
    SignInMode mode;
    const char* url;
    bool shown;
  } cases[] = {
      {SignInMode::SignIn, "http://127.0.0.1:8080", true},
      {SignInMode::SignIn, "HTTP://LOCALHOST:8080", true},
      {SignInMode::SignIn, "https://api.velkar.example", false},
      {SignInMode::Register, "http://127.0.0.1:8080", false},
      {SignInMode::Redeem, "http://localhost", false},
  };
  for (const Case& c : cases) {
    WindowState state;
    state.sign_in_mode = c.mode;
    state.config.api_base_url = c.url;
    EXPECT_EQ(demo_link_shown(state), c.shown) << c.url;
  }
}

}  // namespace
}  // namespace velkar::ui
