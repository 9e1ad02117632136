// The elevated copy started as another account than the one that asked: told
// apart by the asker's id on the command line; the window then shows one
// message instead of an empty sign-in screen, and offers nothing else.
#include <gtest/gtest.h>

#include "app/elevated_account.hpp"
#include "support/fake_window_host.hpp"
#include "support/recording_canvas.hpp"
#include "ui/other_account_notice.hpp"
#include "ui/window_controller.hpp"

namespace velkar {
namespace {

// The two ids differ only in their last part, so a comparison that stops before it would take them
// for the same account.
constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr const char* kAdmin = "S-1-5-21-1004336348-1177238915-682003330-500";

// The answer is true only when both ids are known, the asker's is not empty, and they differ. A
// missing piece on either side counts as the same account, so the normal window opens.
TEST(ElevatedAccount, OnlyANamedDifferentAskerCounts) {
  struct Case {
    const char* name;
    Words words;
    std::optional<std::string> current;
    bool other;
  };
  const Case cases[] = {
      {"started by hand", {}, kUser, false},
      {"relaunched as the same user", {"--asked-by", kUser}, kUser, false},
      {"consent from an administrator's account", {"--asked-by", kUser}, kAdmin, true},
      {"own account unknown", {"--asked-by", kUser}, std::nullopt, false},
      {"option without a value", {"--asked-by"}, kAdmin, false},
      {"empty value", {"--asked-by", ""}, kAdmin, false},
  };
  for (const Case& c : cases) EXPECT_EQ(started_for_another_account(c.words, c.current), c.other) << c.name;
}

TEST(ElevatedAccount, TheWindowShowsOnlyTheMessage) {
  ui::WindowState state;
  state.profile = builtin_profile();
  state.other_account = true;
  testing::FakeWindowHost host;
  // Both fields start out visible, so the empty set after start() proves that the controller hid
  // them.
  host.visible = {ui::EditId::UserName, ui::EditId::Secret};
  std::vector<std::string> started;
  ui::WindowWorkers workers;
  // The workers only note that they were called; the list must stay empty through the start, the
  // click and the Enter key.
  workers.health_check = [&](const ui::WindowState&) { started.push_back("health"); };
  workers.sign_in = [&](ui::SignInRequest, const ui::WindowState&) { started.push_back("sign-in"); };
  workers.now = [] { return std::chrono::steady_clock::now(); };
  ui::WindowController controller(state, host, workers);
  controller.start();
  EXPECT_TRUE(host.visible.empty()) << "no fields to type into";
  EXPECT_FALSE(host.focused.has_value());

  test::RecordingCanvas canvas;
  controller.paint(canvas);
  std::vector<std::string> texts;
  for (const auto& call : canvas.calls_of<test::TextCall>()) texts.push_back(call.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), ui::kOtherAccountMessage), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "เข้าสู่ระบบ"), texts.end()) << "no sign-in form";

  // With no button there, the click falls through to moving the window, which gives the one drag
  // counted below; Enter must add neither a drag nor a sign-in.
  controller.on_click({500, 434});  // where the sign-in button would be
  controller.on_key(ui::Key::Enter);
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(host.drags, 1) << "the rest of the window moves it";
  // The close button is the one control that still works.
  controller.on_click({790, 20});
  EXPECT_EQ(host.closes, 1);
}

}  // namespace
}  // namespace velkar
