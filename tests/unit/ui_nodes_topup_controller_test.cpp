// Clicks on the nodes page and the top-up page, and what the controller starts
// for them.
#include <gtest/gtest.h>

#include "support/fake_http_transport.hpp"
#include "support/fake_window_host.hpp"
#include "support/ui_task_fakes.hpp"
#include "ui/tasks/account_refresh_task.hpp"
#include "ui/tasks/topup_order_task.hpp"
#include "ui/window_controller.hpp"

namespace velkar::ui {
namespace {

using testing::FakeHttpTransport;
using testing::FakeWindowHost;
using Reply = std::expected<HttpResponse, std::string>;

NodeRank ranked(std::string id, std::string region) {
  NodeRank rank;
  rank.node.id = std::move(id);
  // Reads the id back from the node, since the parameter has already been moved from.
  rank.node.name = "Node " + rank.node.id;
  rank.node.region = std::move(region);
  return rank;
}

// Signed in on a backend, with recording workers. The order worker runs the real
// starter step, so busy and the texts change as they do in the program; the
// account refresh keeps the callback it was given for the test to run or drop.
struct Window {
  WindowState state;
  FakeWindowHost host;
  std::vector<std::string> started;  // in order: "account", "nodes", "order <pack>"
  std::vector<std::function<void()>> refresh_callbacks;
  int saves = 0;
  // Built last, after the state, the host and the lists that it and its workers refer to. The
  // constructor body signs in afterwards, by writing to the same state.
  WindowController controller{state, host, workers()};

  Window() {
    state.profile = builtin_profile();
    state.config.api_base_url = "http://127.0.0.1:9";
    state.config.auth_token = "tok";
    state.signed_in = true;
  }

  WindowWorkers workers() {
    WindowWorkers w;
    w.account_refresh = [this](const WindowState&, std::function<void()> on_success) {
      started.push_back("account");
      // Kept in call order and not run, so a test decides when, or whether, the refresh succeeds.
      refresh_callbacks.push_back(std::move(on_success));
    };
    w.node_refresh = [this](const WindowState&) { started.push_back("nodes"); };
    w.topup_order = [this](const WindowState& s, std::string pack_id) {
      (void)begin_topup_order(*s.shared.topup, {s.config.api_base_url, s.config.auth_token});
      // Logged whatever the starter step returned, so an entry means that the controller asked for
      // an order. No reply ever comes back, so busy stays set after the first one.
      started.push_back("order " + pack_id);
    };
    w.save_settings = [this](const ClientConfig&) -> std::expected<void, std::string> {
      ++saves;
      return {};
    };
    w.now = [] { return std::chrono::steady_clock::now(); };
    return w;
  }

  // Seven "eu" nodes e0..e6 in ranking order with a "us" node among them.
  void rank_seven_eu_nodes() {
    auto& ranking = state.shared.account->ranking;
    for (int i = 0; i < 7; ++i) {
      // Odd numbers are spelled "EU", so all seven become rows only if the region is matched
      // without regard to case.
      ranking.push_back(ranked("e" + std::to_string(i), i % 2 ? "EU" : "eu"));
      // The "us" node sits third in the ranking. Rows are counted after filtering, so e2 is row 2
      // even though it is fourth in the list.
      if (i == 1) ranking.push_back(ranked("u0", "us"));
    }
  }

  // Puts the page into its order view with the smallest order that has a code to draw, and without
  // starting a worker.
  void show_order() {
    TopupOrderResp order;
    order.order_id = "o-1";
    order.qr_matrix = {"101"};
    state.shared.topup->order = order;
  }

  void connect() {
    // A connection that is only starting already counts as one. No tunnel handle is needed, and
    // the flag is written under the slot's mutex.
    std::lock_guard lock(state.shared.connection_slot->mutex);
    state.shared.connection_slot->starting = true;
  }
};

TEST(NodesPageClicks, RegionsAutoRowsAndRefreshWithAtMostFiveRows) {
  // Edges belong to their targets: the region buttons span x 234 to 386 and 394 to 546, the
  // refresh button 676 to 796. Row i spans y 186 + 66 * i to 56 below that, so row 1 is 252 to 308
  // and row 4 is 450 to 506.
  struct Case {
    LogicalPoint p;
    const char* node;    // selected node after the click
    const char* region;  // selected region after the click
    std::vector<std::string> started;
  } cases[] = {
      {{234, 68}, "auto", "eu", {"nodes"}},
      {{386, 103}, "auto", "eu", {"nodes"}},
      {{387, 80}, "e3", "eu", {}},  // between the region buttons
      {{394, 68}, "auto", "us", {"nodes"}},
      {{546, 103}, "auto", "us", {"nodes"}},
      {{676, 68}, "e3", "eu", {"nodes"}},
      {{796, 103}, "e3", "eu", {"nodes"}},
      {{600, 80}, "e3", "eu", {}},  // between region and refresh buttons
      {{234, 116}, "auto", "eu", {}},
      {{796, 173}, "auto", "eu", {}},
      {{300, 186}, "e0", "eu", {}},
      {{796, 242}, "e0", "eu", {}},
      {{500, 247}, "e3", "eu", {}},  // between rows 0 and 1
      {{500, 252}, "e1", "eu", {}},
      {{500, 318}, "e2", "eu", {}},  // the us node is not a row
      {{234, 450}, "e4", "eu", {}},
      {{796, 506}, "e4", "eu", {}},
      {{500, 516}, "e3", "eu", {}},  // where a sixth row would be
  };
  for (const Case& c : cases) {
    Window w;
    w.rank_seven_eu_nodes();
    w.state.page = Page::Nodes;
    // Starts on a node that no click in the table selects, so "e3" afterwards means that the click
    // changed nothing. Clicking "eu" while it is already the region still resets the node to
    // "auto" and refreshes.
    w.state.selected_node = "e3";
    w.controller.on_click(c.p);
    const std::string where = std::to_string(c.p.x) + "," + std::to_string(c.p.y);
    EXPECT_EQ(w.state.selected_node, c.node) << where;
    EXPECT_EQ(w.state.selected_region, c.region) << where;
    // Choosing a node or the automatic card starts no worker; only the region and refresh buttons
    // do.
    EXPECT_EQ(w.started, c.started) << where;
  }
}

TEST(NodesPageClicks, AConnectionPinsRegionAndNodeButRefreshStillMeasures) {
  // One point each on the EU button, the US button, the automatic card, the first row and the
  // fifth row.
  const LogicalPoint pinned[] = {{300, 80}, {450, 80}, {500, 140}, {500, 200}, {500, 450}};
  for (LogicalPoint p : pinned) {
    Window w;
    w.rank_seven_eu_nodes();
    w.state.page = Page::Nodes;
    w.state.selected_node = "e3";
    w.connect();
    w.controller.on_click(p);
    EXPECT_EQ(w.state.selected_node, "e3") << p.x << "," << p.y;
    EXPECT_EQ(w.state.selected_region, "eu") << p.x << "," << p.y;
    EXPECT_TRUE(w.started.empty()) << p.x << "," << p.y;
    EXPECT_EQ(w.saves, 0) << p.x << "," << p.y;
  }
  Window w;
  w.state.page = Page::Nodes;
  w.connect();
  // The refresh button is not pinned: a new measurement changes neither the region nor the node.
  w.controller.on_click({700, 80});
  EXPECT_EQ(w.started, std::vector<std::string>{"nodes"});
  EXPECT_TRUE(w.state.shared.account->loading) << "the refresh label turns to its loading text";
}

TEST(NodesPageClicks, ANodeChoiceIsSaved) {
  Window w;
  w.rank_seven_eu_nodes();
  w.state.page = Page::Nodes;
  w.controller.on_click({500, 200});
  EXPECT_EQ(w.state.config.preferred_node, "e0");
  EXPECT_EQ(w.saves, 1);
  w.controller.on_click({500, 140});
  // Going back to automatic is saved as the word "auto" and counts as a choice like any other,
  // hence the second save.
  EXPECT_EQ(w.state.config.preferred_node, "auto");
  EXPECT_EQ(w.saves, 2);
}

// What a click did on the top-up page, in the words of the cases below.
std::string topup_effect(const Window& w, bool had_order) {
  // Joins everything that happened with "+", so a click that did two things reads "account+change"
  // and fails a case that expects one. An empty string means no effect.
  std::vector<std::string> parts = w.started;
  for (const auto& url : w.host.opened) parts.push_back("portal " + url);
  // An order that is gone looks the same as one that never was, so the caller has to say whether
  // there was one before the click.
  if (had_order && !w.state.shared.topup->order) parts.push_back("change");
  std::string effect;
  for (const auto& part : parts) effect += (effect.empty() ? "" : "+") + part;
  return effect;
}

TEST(TopupPageClicks, PacksWithoutAnOrderButtonsWithOne) {
  // The order view replaces the packs in the same area: (500, 390) orders a pack without an order
  // and would be the check button with one. The two buttons at the top work in both views. Packs
  // span y 152 to 434 and x 234 to 412, 426 to 604 and 618 to 796.
  struct Case {
    bool order;
    LogicalPoint p;
    std::string effect;
  } cases[] = {
      {false, {552, 82}, "account"},
      {false, {660, 114}, "account"},
      {false, {661, 100}, ""},
      {false, {668, 82}, "portal http://127.0.0.1:9"},
      {false, {782, 114}, "portal http://127.0.0.1:9"},
      {false, {234, 152}, "order starter_30h"},
      {false, {412, 434}, "order starter_30h"},
      {false, {413, 300}, ""},
      {false, {426, 300}, "order gamer_80h"},
      {false, {604, 152}, "order gamer_80h"},
      {false, {618, 434}, "order pro_160h"},
      {false, {796, 300}, "order pro_160h"},
      {false, {500, 435}, ""},
      {false, {500, 390}, "order gamer_80h"},  // where the check button is with an order
      {true, {300, 200}, ""},                  // the QR plate
      {true, {552, 82}, "account"},
      {true, {484, 372}, "account"},
      {true, {646, 412}, "account"},
      {true, {647, 390}, ""},
      {true, {656, 372}, "change"},
      {true, {776, 412}, "change"},
      {true, {484, 424}, "portal http://127.0.0.1:9"},
      {true, {668, 452}, "portal http://127.0.0.1:9"},
      {true, {669, 440}, ""},
  };
  for (const Case& c : cases) {
    Window w;
    w.state.page = Page::Topup;
    if (c.order) w.show_order();
    // An order click leaves the order itself empty, as the recorder only marks it as begun;
    // "change" can therefore appear only where an order was shown before.
    w.controller.on_click(c.p);
    EXPECT_EQ(topup_effect(w, c.order), c.effect) << (c.order ? "order, " : "packs, ") << c.p.x << "," << c.p.y;
  }
}

TEST(TopupPageClicks, OrderPackStartsOnlyWhenIdleAndSignedIn) {
  // While busy, a click leaves both old texts alone. Without a token it replaces the error and
  // keeps the notice, and a token of blanks counts as none. An order that starts clears both texts
  // and sets busy.
  struct Case {
    const char* name;
    std::string token;
    bool busy;
    std::vector<std::string> started;
    std::string error;
    std::string notice;
    bool busy_after;
  } cases[] = {
      {"signed in", "tok", false, {"order gamer_80h"}, "", "", true},
      {"busy", "tok", true, {}, "old error", "old notice", true},
      {"no token", "", false, {}, std::string(kSignInForOrderError), "old notice", false},
      {"blank token", "  ", false, {}, std::string(kSignInForOrderError), "old notice", false},
  };
  for (const Case& c : cases) {
    Window w;
    w.state.page = Page::Topup;
    w.state.config.auth_token = c.token;
    w.state.shared.topup->busy = c.busy;
    w.state.shared.topup->error = "old error";
    w.state.shared.topup->notice = "old notice";
    // The point lies on the middle pack, so the order that starts is for gamer_80h.
    w.controller.on_click({500, 300});
    EXPECT_EQ(w.started, c.started) << c.name;
    EXPECT_EQ(w.state.shared.topup->error, c.error) << c.name;
    EXPECT_EQ(w.state.shared.topup->notice, c.notice) << c.name;
    EXPECT_EQ(w.state.shared.topup->busy, c.busy_after) << c.name;
  }
}

TEST(TopupPageClicks, ASecondPackWhileTheFirstOrderRunsDoesNothing) {
  Window w;
  w.state.page = Page::Topup;
  // The recorder never finishes the order, so busy is still set when the second pack is clicked.
  w.controller.on_click({300, 300});
  w.controller.on_click({700, 300});
  EXPECT_EQ(w.started, std::vector<std::string>{"order starter_30h"});
}

TEST(TopupPageClicks, ChangePackDropsTheOrderAndBothTexts) {
  Window w;
  w.state.page = Page::Topup;
  w.show_order();
  // Both texts are filled in so that each can be seen to go along with the order.
  w.state.shared.topup->error = "ไม่สามารถสร้าง QR PromptPay ได้ (ติดต่อเซิร์ฟเวอร์ไม่ได้)";
  w.state.shared.topup->notice = std::string(kOrderCreatedNotice);
  w.controller.on_click({700, 390});
  EXPECT_FALSE(w.state.shared.topup->order);
  EXPECT_EQ(w.state.shared.topup->error, "");
  EXPECT_EQ(w.state.shared.topup->notice, "");
  // This spot belongs to the third pack again; had the order remained, no order would start here.
  w.controller.on_click({700, 300});
  EXPECT_EQ(w.started, std::vector<std::string>{"order pro_160h"}) << "the packs are back";
}

TEST(TopupPageClicks, QrPackOptionOrdersAtStartOnlyWhenSignedIn) {
  Window in;
  in.state.test_options.pack_to_order = "gamer_80h";
  in.controller.start();
  EXPECT_EQ(in.state.page, Page::Topup);
  // The account refresh comes first and the order follows in the same start, without waiting for
  // the refresh to finish.
  EXPECT_EQ(in.started, (std::vector<std::string>{"account", "order gamer_80h"}));

  Window out;
  out.state.signed_in = false;
  out.state.config.auth_token.clear();
  out.state.test_options.pack_to_order = "gamer_80h";
  out.controller.start();
  EXPECT_EQ(out.state.page, Page::Dashboard);
  // This fixture records no health check, so the empty list says that neither the account refresh
  // nor the order was started.
  EXPECT_TRUE(out.started.empty());
}

// The check button's notice says the balance is fresh, so it waits for the
// refresh it starts and appears only when that refresh worked.
TEST(CheckBalance, NoticeOnlyOnceTheRefreshSucceeded) {
  Window w;
  w.state.page = Page::Topup;
  w.show_order();
  w.state.shared.topup->notice = std::string(kOrderCreatedNotice);
  w.controller.on_click({560, 390});
  ASSERT_EQ(w.started, std::vector<std::string>{"account"});
  EXPECT_EQ(w.state.shared.topup->notice, kOrderCreatedNotice) << "nothing announced before the reply";
  // The controller must have passed a callback that can be called, since running an empty one
  // would throw.
  ASSERT_TRUE(w.refresh_callbacks[0]);
  // Running the callback plays the part of a refresh that worked; only now may the notice change.
  w.refresh_callbacks[0]();
  EXPECT_EQ(w.state.shared.topup->notice, kCheckBalanceNotice);
}

TEST(CheckBalance, NoNoticeForAnAccountSignedOutMeanwhileOrWithoutABackend) {
  Window w;
  w.state.page = Page::Topup;
  w.show_order();
  w.controller.on_click({560, 390});
  // The sign-out falls between the click and the reply, so the callback arrives for an account
  // that is no longer there and must not write a notice.
  w.controller.sign_out();
  // at() throws if the click recorded no refresh, where [] would read outside the vector.
  w.refresh_callbacks.at(0)();
  EXPECT_EQ(w.state.shared.topup->notice, "");

  Window offline;
  offline.state.page = Page::Topup;
  offline.show_order();
  // With no token there is nothing to refresh with: no worker starts, no callback can come, and
  // the notice stays empty although the button was clicked.
  offline.state.config.auth_token.clear();
  offline.controller.on_click({560, 390});
  EXPECT_TRUE(offline.started.empty());
  EXPECT_EQ(offline.state.shared.topup->notice, "");
}

// The same click with the program's account refresh behind it, run at once
// against a scripted backend.
TEST(CheckBalance, TheAccountRefreshCallsBackOnlyAfterABootstrapThatWorked) {
  // 295200 seconds are 82 hours; the success case expects this number in the shared status.
  constexpr const char* kBootstrap =
      R"({"user": {"id": "u1", "username": "ann", "display_name": "Ann", "balance_secs": 295200}, "nodes": []})";
  struct Case {
    const char* name;
    Reply reply;
    std::string notice;
    // No value means that the callback never ran, which is expected for each kind of failure.
    std::optional<std::int64_t> balance;
  };
  const Case cases[] = {
      {"success", HttpResponse{200, kBootstrap, std::nullopt}, std::string(kCheckBalanceNotice), 295200},
      {"network failure", std::unexpected("connection refused"), "", std::nullopt},
      {"expired sign-in", HttpResponse{401, R"({"error":"unauthorized"})", std::nullopt}, "", std::nullopt},
      {"server error", HttpResponse{500, "oops", std::nullopt}, "", std::nullopt},
      {"reply without a user", HttpResponse{200, R"({"nodes":[]})", std::nullopt}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<FakeHttpTransport>();
    transport->set_reply(c.reply);
    testing::PostCounter posts;
    Window w;
    std::optional<std::int64_t> balance_when_called;
    // Takes the recording workers and replaces only the account refresh. The references captured
    // below stay valid, because the controller that holds them is declared later and so destroyed
    // first.
    WindowWorkers workers = w.workers();
    workers.account_refresh = [&](const WindowState& s, std::function<void()> on_success) {
      // The starter step has to run before the worker: it yields the stamp that the worker is
      // handed along with its request.
      const auto stamp = begin_account_refresh(*s.shared.account, {s.config.api_base_url, s.config.auth_token});
      ASSERT_TRUE(stamp);
      // Wraps the controller's callback to read the balance at the moment of the call. Reading it
      // after the click could not tell whether it was stored before or after the notice.
      auto noting = [&, on_success] {
        balance_when_called = s.shared.tunnel_status->balance_secs;
        on_success();
      };
      // Called directly and not on a thread, so the whole refresh is over when on_click returns
      // and the checks need no waiting.
      account_refresh_worker({{s.config.api_base_url, s.config.auth_token}, s.selected_region, noting}, *stamp,
                             s.shared.tunnel_status, s.shared.account, posts.poster(),
                             testing::fake_task_deps(transport));
    };
    // A second controller on the same state and host, this one with the real refresh; the
    // fixture's own controller is not used in this test.
    WindowController controller(w.state, w.host, std::move(workers));
    w.state.page = Page::Topup;
    w.show_order();
    controller.on_click({560, 390});
    EXPECT_EQ(w.state.shared.topup->notice, c.notice);
    EXPECT_EQ(balance_when_called, c.balance) << "the balance is stored before the notice";
    // The window is notified exactly once, whether the refresh worked or failed.
    EXPECT_EQ(posts.count(), 1);
  }
}

}  // namespace
}  // namespace velkar::ui
