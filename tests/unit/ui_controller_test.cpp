/*
 * Drives a WindowController the way the window would, through clicks, mouse moves, keys, ticks and
 * refreshes, and checks what it leaves in the state, in a fake host and in the lists kept by
 * recording workers. A test prepares a Window, calls the controller and then reads those three
 * places. The recorders log and do no work, so results of background work are written by hand into
 * state.shared, where on_refresh or on_tick picks them up. Positions are logical pixels, and
 * device positions go through to_logical first.
 */
#include "ui/window_controller.hpp"

#include <gtest/gtest.h>

#include "support/fake_window_host.hpp"

namespace velkar::ui {
namespace {

using testing::FakeWindowHost;
using Clock = std::chrono::steady_clock;

// A controller with recording workers and an in-memory settings store.
struct Window {
  WindowState state;
  FakeWindowHost host;
  std::vector<SignInRequest> sign_ins;
  std::vector<std::string> started;  // worker names in order
  std::vector<ClientConfig> saved;
  // Stays the last member: members are built in declaration order, and the controller takes state
  // and host while its workers push into the lists above. workers() runs during this step, before
  // the constructor body sets the profile and the URL, so the controller is built on a state that
  // still has its defaults.
  WindowController controller{state, host, workers()};

  Window() {
    state.profile = builtin_profile();
    state.config.api_base_url = "http://127.0.0.1:9";
  }

  // The lambdas capture this, so a Window has to stay where it was built; after a copy or move
  // they would still write into the old object.
  WindowWorkers workers() {
    WindowWorkers w;
    w.sign_in = [this](SignInRequest r, const WindowState&) { sign_ins.push_back(std::move(r)); };
    w.health_check = [this](const WindowState&) { started.push_back("health"); };
    // The success callback is dropped, so nothing that waits for a finished account refresh
    // happens in these tests.
    w.account_refresh = [this](const WindowState&, std::function<void()>) { started.push_back("account"); };
    w.node_refresh = [this](const WindowState&) { started.push_back("nodes"); };
    w.logout = [this](std::string, std::string) { started.push_back("logout"); };
    // Returning {} reports success. A full copy of the config is kept per call, so saved.size()
    // counts the saves and saved[0] shows what the config held at that moment.
    w.save_settings = [this](const ClientConfig& c) -> std::expected<void, std::string> {
      saved.push_back(c);
      return {};
    };
    w.now = [] { return Clock::now(); };
    return w;
  }

  // Sets the token and the flag together and bypasses the controller, so no save or worker start
  // is recorded for it.
  void sign_in_as(std::string token) {
    state.config.auth_token = std::move(token);
    state.signed_in = true;
  }
};

// Both edges of a box belong to it: the close box takes x 778 to 812 and y 8 to 38, the minimise
// box x 740 to 774. A point one pixel outside, such as 777 or 813, must trigger neither.
TEST(WindowController, CaptionBoxesHaveExactEdges) {
  struct Case {
    LogicalPoint p;
    int closes, minimises;
  } cases[] = {
      {{778, 8}, 1, 0}, {{812, 38}, 1, 0}, {{777, 20}, 0, 0}, {{813, 20}, 0, 0},
      {{778, 39}, 0, 0}, {{740, 8}, 0, 1}, {{774, 38}, 0, 1}, {{739, 20}, 0, 0},
  };
  for (const Case& c : cases) {
    // A new window for each case starts the counters at zero, so the expected numbers are
    // absolute.
    Window w;
    w.controller.on_click(c.p);
    EXPECT_EQ(w.host.closes, c.closes) << c.p.x << "," << c.p.y;
    EXPECT_EQ(w.host.minimises, c.minimises) << c.p.x << "," << c.p.y;
  }
}

TEST(WindowController, DevicePositionsScaleBackToLogicalPixels) {
  // At 144 DPI the close box's left edge 778 sits at device x 1167.
  EXPECT_EQ(to_logical(1167, 144), 778);
  // 1166 * 96 / 144 is 777.33 and has to come out as 777; otherwise the device pixel left of the
  // box would already count as inside it.
  EXPECT_EQ(to_logical(1166, 144), 777);
  EXPECT_EQ(to_logical(777, 72), 777) << "below 96 DPI counts as 96";
  Window w;
  // Device y 30 becomes logical 20, which lies inside the box's 8 to 38.
  w.controller.on_click({to_logical(1167, 144), to_logical(30, 144)});
  EXPECT_EQ(w.host.closes, 1);
}

TEST(WindowController, TabsSwitchModeAndFocusTheFirstField) {
  Window w;
  // The secret gets a text first, so that the empty string found after the switch shows that it
  // was cleared.
  w.host.texts = {{EditId::UserName, "ann"}, {EditId::Secret, "pw"}};
  w.controller.on_click({504, 56});
  EXPECT_EQ(w.state.sign_in_mode, SignInMode::Register);
  EXPECT_EQ(w.host.focused, EditId::UserName);
  EXPECT_EQ(w.host.texts[EditId::Secret], "");
  EXPECT_TRUE(w.host.visible.contains(EditId::Invite));
  w.controller.on_click({772, 92});
  EXPECT_EQ(w.state.sign_in_mode, SignInMode::Redeem);
  // Redeem shows the secret field's text in the clear, unlike a masked password.
  EXPECT_FALSE(w.host.masked[EditId::Secret]);
}

TEST(WindowController, EmptySpotsDragOnlyWhereTheScreenAllows) {
  struct Case {
    bool signed_in;
    LogicalPoint p;
    bool drags;
  } cases[] = {
      {false, {100, 300}, true},   // brand panel
      {false, {700, 20}, true},    // header strip
      {false, {700, 150}, false},  // form background
      {false, {400, 70}, false},   // a tab: clickable, never a drag
      {true, {500, 30}, true},     {true, {200, 70}, true}, {true, {300, 70}, false},
  };
  for (const Case& c : cases) {
    Window w;
    w.state.signed_in = c.signed_in;
    // The question and the click must agree: where drags_window says yes, the click starts exactly
    // one drag, and elsewhere none. Asking first also shows that the answer does not depend on an
    // earlier click.
    EXPECT_EQ(w.controller.drags_window(c.p), c.drags) << c.p.x << "," << c.p.y;
    w.controller.on_click(c.p);
    EXPECT_EQ(w.host.drags, c.drags ? 1 : 0) << c.p.x << "," << c.p.y;
  }
}

TEST(WindowController, AClickOnTheUrlFieldFocusesItWhileItIsShown) {
  struct Case {
    bool panel_shown;
    LogicalPoint p;
    // No value means that the click under test asked for no focus.
    std::optional<EditId> focused;
    int drags;
  } cases[] = {
      {true, {35, 450}, EditId::BackendUrl, 0},  // inside the frame, left of the text
      {true, {290, 478}, EditId::BackendUrl, 0},
      {true, {291, 460}, std::nullopt, 1},       // beside the frame: the brand panel
      {false, {35, 450}, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    Window w;
    w.state.url_panel_shown = c.panel_shown;
    w.controller.on_click({368, 200});  // the user name field first
    // Wipes the focus recorded for the user name click. Without this, a click that focuses nothing
    // would still show UserName below instead of no value.
    w.host.focused.reset();
    // The point (35, 450) decides by the panel alone: shown, it focuses the URL field; hidden, the
    // same spot is brand panel and drags the window.
    w.controller.on_click(c.p);
    EXPECT_EQ(w.host.focused, c.focused) << c.p.x << "," << c.p.y;
    EXPECT_EQ(w.host.drags, c.drags) << c.p.x << "," << c.p.y;
  }
}

TEST(WindowController, HoverRepaintsOnlyWhenTheLookCanChange) {
  Window w;
  w.controller.on_mouse_move({700, 150});  // empty form background
  EXPECT_EQ(w.host.invalidations, 0);
  EXPECT_FALSE(w.host.hand);
  w.controller.on_mouse_move({400, 200});  // user name field: hot
  EXPECT_EQ(w.host.invalidations, 1);
  EXPECT_TRUE(w.host.hand);
  w.controller.on_mouse_move({410, 200});  // still hot, no hover look
  EXPECT_EQ(w.host.invalidations, 1);
  // The count goes from 1 to 2 on entering the button and from 2 to 3 on moving within it. The
  // second move repaints although the spot stays hot, which is the difference from the user name
  // field above.
  w.controller.on_mouse_move({500, 430});  // submit button has a hover look
  w.controller.on_mouse_move({510, 431});
  EXPECT_EQ(w.host.invalidations, 3);
}

TEST(WindowController, TabCyclesTheFieldsAndEnterSubmits) {
  Window w;
  // Only the starting field is set by hand; the next press continues from where the previous one
  // landed.
  w.state.focused_edit = EditId::UserName;
  w.controller.on_key(Key::Tab);
  EXPECT_EQ(w.host.focused, EditId::Secret);
  w.controller.on_key(Key::Tab);
  EXPECT_EQ(w.host.focused, EditId::UserName) << "the invite field is only in registration";
  w.state.sign_in_mode = SignInMode::Register;
  // Two presses are needed from UserName: the first reaches Secret, the second the invite field
  // that registration adds to the cycle.
  w.controller.on_key(Key::Tab);
  w.controller.on_key(Key::Tab);
  EXPECT_EQ(w.host.focused, EditId::Invite);
  // The URL field is not part of the cycle, so Tab leaves it for the first field.
  w.state.focused_edit = EditId::BackendUrl;
  w.controller.on_key(Key::Tab);
  EXPECT_EQ(w.host.focused, EditId::UserName);

  // Back to plain sign-in, which needs just the name and the secret filled in below for Enter to
  // submit.
  w.state.sign_in_mode = SignInMode::SignIn;
  w.host.texts = {{EditId::UserName, "ann"}, {EditId::Secret, "pw"}};
  w.controller.on_key(Key::Enter);
  EXPECT_EQ(w.sign_ins.size(), 1u);
}

TEST(WindowController, SignInOutcomeSignsInSavesAndRefreshesTheAccount) {
  struct Case {
    bool registration;
    std::int64_t balance;
    // Only a new registration with no credit lands on the top-up page; an existing account with a
    // zero balance still opens the dashboard.
    Page page;
    // Follows the balance alone: 7200 seconds gives the ready text and 0 the text asking for a
    // top-up, registration or not.
    const char* status;
  } cases[] = {
      {false, 7200, Page::Dashboard, "พร้อมเชื่อมต่อลดปิง กดปุ่มสีแดงก่อนเข้าเกม ROB RUN"},
      {false, 0, Page::Dashboard, "เครดิตชั่วโมงเป็น 0 ชม. เติมแพ็ก PromptPay เพื่อเริ่มเชื่อมต่อลดปิง"},
      {true, 0, Page::Topup, "เครดิตชั่วโมงเป็น 0 ชม. เติมแพ็ก PromptPay เพื่อเริ่มเชื่อมต่อลดปิง"},
      {true, 7200, Page::Dashboard, "พร้อมเชื่อมต่อลดปิง กดปุ่มสีแดงก่อนเข้าเกม ROB RUN"},
  };
  for (const Case& c : cases) {
    Window w;
    // Stands in for a finished sign-in worker: the outcome lies in the shared state until
    // on_refresh collects it.
    w.state.shared.auth->outcome = SignInOutcome{"tok", "ann", "Ann", c.balance, c.registration};
    w.controller.on_refresh();
    EXPECT_TRUE(w.state.signed_in);
    EXPECT_EQ(w.state.page, c.page);
    ASSERT_EQ(w.saved.size(), 1u);
    EXPECT_EQ(w.saved[0].auth_token, "tok");
    EXPECT_EQ(w.saved[0].saved_username, "ann");
    EXPECT_EQ(w.saved[0].saved_display_name, "Ann");
    EXPECT_EQ(w.state.shared.tunnel_status->message, c.status);
    EXPECT_EQ(w.state.shared.tunnel_status->balance_secs, c.balance);
    EXPECT_EQ(w.started, std::vector<std::string>{"account"});
    EXPECT_TRUE(w.host.visible.empty()) << "the pages hide every field";
    // The top-up page opens with a notice, while the dashboard cases must leave that notice empty.
    EXPECT_EQ(w.state.shared.topup->notice.empty(), c.page != Page::Topup);
    // The outcome is consumed, so a later refresh cannot sign in and save a second time.
    EXPECT_FALSE(w.state.shared.auth->outcome);
  }
}

TEST(WindowController, ExpirySignsOutClearsTheAccountAndSaves) {
  Window w;
  w.sign_in_as("tok");
  // The flag is what a background refresh would leave behind; on_tick turns it into a sign-out.
  w.state.shared.account->session_expired = true;
  w.state.shared.account->display_name = "Ann";
  w.state.shared.topup->order = TopupOrderResp{};
  // Starts from Register so that the return to SignIn can be seen.
  w.state.sign_in_mode = SignInMode::Register;
  w.controller.on_tick();
  EXPECT_FALSE(w.state.signed_in);
  EXPECT_EQ(w.state.sign_in_mode, SignInMode::SignIn);
  ASSERT_EQ(w.saved.size(), 1u);
  EXPECT_EQ(w.saved[0].auth_token, "");
  EXPECT_EQ(w.state.shared.auth->message, kSessionExpiredMessage);
  EXPECT_EQ(w.state.shared.account->display_name, "");
  EXPECT_FALSE(w.state.shared.topup->order) << "the next account never sees this one's order";
  EXPECT_EQ(w.state.shared.account->account_generation, 1u);
  EXPECT_TRUE(w.host.visible.contains(EditId::UserName));

  w.state.shared.account->session_expired = true;  // signed out already: nothing more
  w.controller.on_tick();
  EXPECT_EQ(w.saved.size(), 1u);
}

TEST(WindowController, StartUpAsksTheServerOrTheAccount) {
  // Signed out, the start asks only for the server's health and fills the fields from the saved
  // name and the configured URL.
  Window out;
  out.state.config.saved_username = "ann";
  out.controller.start();
  EXPECT_EQ(out.started, std::vector<std::string>{"health"});
  EXPECT_EQ(out.host.focused, EditId::UserName);
  EXPECT_EQ(out.host.texts[EditId::UserName], "ann");
  EXPECT_EQ(out.host.texts[EditId::BackendUrl], "http://127.0.0.1:9");

  Window in;
  in.sign_in_as("tok");
  in.controller.start();
  EXPECT_EQ(in.started, std::vector<std::string>{"account"});
  // The controller sets loading itself, since the recording worker only logs its name.
  EXPECT_TRUE(in.state.shared.account->loading);
}

TEST(WindowController, RegionChangeSavesRetargetsAndRefreshesUnlessConnected) {
  Window w;
  w.controller.select_region("us");
  EXPECT_EQ(w.state.selected_region, "us");
  EXPECT_EQ(w.state.selected_node, "auto");
  ASSERT_EQ(w.saved.size(), 1u);
  EXPECT_EQ(w.saved[0].preferred_region, "us");
  // The ping target moves to the new region's probe address straight away, without waiting for the
  // node refresh.
  EXPECT_EQ(w.state.shared.ping_target->address, *parse_ipv4(w.state.profile.regions.at("us").probe_ip));
  EXPECT_EQ(w.state.shared.account->region_generation, 1u);
  EXPECT_EQ(w.started, std::vector<std::string>{"nodes"});

  w.controller.select_region("mars");  // not in the profile
  // Still one save: an unknown region is ignored before anything is stored.
  EXPECT_EQ(w.saved.size(), 1u);

  // A running connection pins the region and the node.
  w.state.connection = TunnelHandle{std::make_shared<std::atomic<bool>>(false),
                                    std::make_shared<std::atomic<bool>>(false), nullptr, {}};
  w.controller.select_region("eu");
  w.controller.select_node("n1");
  EXPECT_EQ(w.state.selected_region, "us");
  EXPECT_EQ(w.state.selected_node, "auto");
  // Refused choices are not saved either.
  EXPECT_EQ(w.saved.size(), 1u);

  // Once the tunnel thread has ended, the next action reaps it.
  w.state.connection->finished_flag->store(true);
  // This is the same call that was refused above. Now the handle is dropped first, so the choice
  // takes effect within the one call.
  w.controller.select_node("n1");
  EXPECT_FALSE(w.state.connection);
  EXPECT_EQ(w.state.selected_node, "n1");
}

TEST(WindowController, OfflineModeNeedsAConfigurationFile) {
  Window w;
  // Without a configuration file the button does nothing, and the same click works once a path is
  // set.
  w.controller.on_click({700, 480});
  EXPECT_FALSE(w.state.signed_in);
  // Only the path is set; the test writes no file there.
  w.state.config_file = "/tmp/velkar-poc-eu.conf";
  w.controller.on_click({700, 480});
  EXPECT_TRUE(w.state.signed_in);
  EXPECT_TRUE(w.state.shared.account->local_mode);
  EXPECT_EQ(w.state.shared.account->display_name, "Local Mode");
}

TEST(WindowController, PortalLinkTakesTheTypedUrlFirst) {
  Window w;
  // Differs from the configured URL, so the result shows which of the two was used. The trailing
  // slash must be gone when the portal opens.
  w.host.texts[EditId::BackendUrl] = "http://localhost:8080/";
  w.controller.on_click({400, 480});
  EXPECT_EQ(w.host.opened, std::vector<std::string>{"http://localhost:8080"});
}

TEST(WindowController, InitialPingTargetFallsBackStepByStep) {
  const GameProfile profile = builtin_profile();
  ClientConfig config;
  config.preferred_region = "us";
  EXPECT_EQ(initial_ping_target(profile, config), *parse_ipv4(profile.regions.at("us").probe_ip));
  // The region is missing from the profile, so the probe of "eu" is the second choice.
  config.preferred_region = "mars";
  EXPECT_EQ(initial_ping_target(profile, config), *parse_ipv4(profile.regions.at("eu").probe_ip));
  // A copy is damaged so that the expected values above still come from an intact profile. With
  // both the region and the "eu" probe unusable, the fixed address remains.
  GameProfile broken = profile;
  broken.regions.at("eu").probe_ip = "not an address";
  EXPECT_EQ(initial_ping_target(broken, config), *parse_ipv4("178.107.15.39"));
}

}  // namespace
}  // namespace velkar::ui
