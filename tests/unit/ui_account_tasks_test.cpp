/*
 * Calls the account, node and health workers directly with a fake transport and pinger, then
 * checks what they left in the shared AccountView and TunnelStatus. For the account and node
 * workers order matters: a begin call takes a stamp from the view, the worker receives it, and a
 * generation raised in between makes the result stale. Those views start out filled with an
 * earlier account, so an unwanted write shows as a changed field. Where posts are counted, a run
 * posts once whether its result was kept or dropped.
 */
#include <gtest/gtest.h>

#include "support/fake_http_transport.hpp"
#include "support/ui_task_fakes.hpp"
#include "ui/tasks/account_refresh_task.hpp"
#include "ui/tasks/health_check_task.hpp"
#include "ui/tasks/node_refresh_task.hpp"

namespace velkar::ui {
namespace {

using testing::FakeHttpTransport;
using testing::PostCounter;
using Reply = std::expected<HttpResponse, std::string>;

// Two online "eu" nodes (b answers faster), one "us" node and one "eu" node that
// is offline. With these figures b's 17 ms scores 183.25 and silent c 935.
constexpr const char* kBootstrap = R"({
  "user": {"id": "u1", "username": "ann", "display_name": "Ann", "balance_secs": 7200},
  "nodes": [
    {"id": "a", "name": "Node a", "region": "eu", "country": "TH", "probe_ip": "10.0.0.1",
     "public_key": "k", "endpoint": "e", "active_peers": 50},
    {"id": "b", "name": "Node b", "region": "EU", "country": "TH", "probe_ip": "10.0.0.2",
     "public_key": "k", "endpoint": "e", "active_peers": 50},
    {"id": "c", "name": "Node c", "region": "us", "country": "US", "probe_ip": "10.0.0.3",
     "public_key": "k", "endpoint": "e"},
    {"id": "d", "name": "Node d", "region": "eu", "country": "TH", "probe_ip": "10.0.0.4",
     "public_key": "k", "endpoint": "e", "status": "offline"}
  ]})";

Pinger eu_pinger() { return testing::answering_pinger({{"10.0.0.1", 40}, {"10.0.0.2", 17}, {"10.0.0.4", 1}}); }

RelayNodeInfo old_node() {
  RelayNodeInfo node;
  node.id = "old";
  node.name = "Old";
  node.region = "eu";
  return node;
}

// A view that already shows an earlier account, so a test sees which fields a
// task wrote and which it left alone.
std::shared_ptr<AccountView> earlier_view() {
  auto view = std::make_shared<AccountView>();
  view->user_id = "u0";
  view->user_name = "before";
  view->display_name = "Before";
  view->nodes = {old_node()};
  view->auto_label = "before label";
  view->best_node = "old";
  return view;
}

struct AccountRun {
  std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
  std::shared_ptr<TunnelStatus> status = std::make_shared<TunnelStatus>();
  std::shared_ptr<AccountView> view = earlier_view();
  PostCounter posts;
  AccountStamp stamp;

  explicit AccountRun(Reply reply) {
    transport->set_reply(std::move(reply));
    stamp = *begin_account_refresh(*view, {"https://api.test", "tk"});
  }
  void run(std::string region = "eu") {
    account_refresh_worker({{"https://api.test", "tk"}, std::move(region)}, stamp, status, view, posts.poster(),
                           testing::fake_task_deps(transport, eu_pinger()));
  }
};

// The expected values are those set by earlier_view() plus the defaults of the remaining fields,
// so the two must change together. ASSERT_EQ leaves only this helper: it guards the index after
// it, but the calling test goes on.
void expect_account_untouched(const AccountView& view, const TunnelStatus& status) {
  EXPECT_EQ(view.user_id, "u0");
  EXPECT_EQ(view.user_name, "before");
  EXPECT_EQ(view.display_name, "Before");
  ASSERT_EQ(view.nodes.size(), 1u);
  EXPECT_EQ(view.nodes[0].id, "old");
  EXPECT_FALSE(view.signed_in);
  EXPECT_EQ(view.server_status, ServerStatus::Unknown);
  EXPECT_FALSE(status.balance_secs);
}

// An empty ranking counts as untouched because earlier_view() fills in a label and a best node but
// no ranking.
void expect_ranking_untouched(const AccountView& view) {
  EXPECT_TRUE(view.ranking.empty());
  EXPECT_EQ(view.auto_label, "before label");
  EXPECT_EQ(view.best_node, "old");
}

// Only the 401 row sets session_expired; the others just clear loading. A 200 whose body has no
// user counts as a failure too, so its empty node list must not replace the old node.
TEST(UiAccountRefreshTask, AFailedBootstrapOnlyEndsLoadingUnlessTheSignInExpired) {
  struct Case {
    const char* name;
    Reply reply;
    bool expired;
  };
  const Case cases[] = {
      {"network failure", std::unexpected("connection refused"), false},
      {"401", HttpResponse{401, R"({"error":"unauthorized"})", std::nullopt}, true},
      {"429", HttpResponse{429, "", 30}, false},
      {"402", HttpResponse{402, "", std::nullopt}, false},
      {"500", HttpResponse{500, "oops", std::nullopt}, false},
      {"200 without a user", HttpResponse{200, R"({"nodes":[]})", std::nullopt}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRun run(c.reply);
    run.run();
    EXPECT_FALSE(run.view->loading);
    EXPECT_EQ(run.view->session_expired, c.expired);
    expect_account_untouched(*run.view, *run.status);
    expect_ranking_untouched(*run.view);
    EXPECT_EQ(run.posts.count(), 1);
  }
}

// The balance goes to TunnelStatus, the rest to the view. view.nodes keeps offline d, but the
// ranking holds only b and a; b's "EU" matches "eu" because case is ignored. With equal
// active_peers, b's 17 ms beats a's 40, and its score of 183.25 is shown as ~183 ms.
TEST(UiAccountRefreshTask, PublishesTheAccountAndRanksTheRegionsOnlineNodes) {
  AccountRun run(HttpResponse{200, kBootstrap, std::nullopt});
  run.run("eu");

  const auto sent = run.transport->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/bootstrap");
  EXPECT_EQ(sent[0].token, "tk");
  EXPECT_EQ(run.status->balance_secs, 7200);
  const AccountView& view = *run.view;
  EXPECT_EQ(view.server_status, ServerStatus::Online);
  EXPECT_TRUE(view.signed_in);
  EXPECT_EQ(view.user_id, "u1");
  EXPECT_EQ(view.user_name, "ann");
  EXPECT_EQ(view.display_name, "Ann");
  EXPECT_EQ(view.nodes.size(), 4u);
  ASSERT_EQ(view.ranking.size(), 2u);
  EXPECT_EQ(view.ranking[0].node.id, "b");
  EXPECT_EQ(view.ranking[1].node.id, "a");
  EXPECT_EQ(view.auto_label, "Auto: Node b (~183 ms)");
  EXPECT_EQ(view.best_node, "b");
  EXPECT_FALSE(view.loading);
  EXPECT_FALSE(view.session_expired);
  EXPECT_EQ(run.posts.count(), 1);
}

// Having nothing to rank is a valid result, not a failure: best_node goes from "old" to empty, the
// label to the no-node text, and loading still ends.
TEST(UiAccountRefreshTask, ARegionWithoutOnlineNodesStillGetsTheNodeList) {
  AccountRun run(HttpResponse{200, kBootstrap, std::nullopt});
  run.run("sg");
  EXPECT_EQ(run.view->nodes.size(), 4u);
  EXPECT_TRUE(run.view->ranking.empty());
  EXPECT_EQ(run.view->auto_label, kAutoLabelNoNode);
  EXPECT_FALSE(run.view->best_node);
  EXPECT_FALSE(run.view->loading);
}

// The two generations differ in reach. An account change drops the whole reply, even a 401, so the
// new sign-in is not marked expired. A region change drops only the ranking, since user, balance
// and nodes do not depend on the region.
TEST(UiAccountRefreshTask, AResultForAnAccountOrRegionLeftBehindIsDropped) {
  enum class Change { Account, Region };
  struct Case {
    const char* name;
    Change change;
    Reply reply;
    bool account_written;
  };
  const Case cases[] = {
      {"signed out, then a 401 arrives", Change::Account, HttpResponse{401, "", std::nullopt}, false},
      {"signed in as someone else", Change::Account, HttpResponse{200, kBootstrap, std::nullopt}, false},
      {"region changed while ranking", Change::Region, HttpResponse{200, kBootstrap, std::nullopt}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRun run(c.reply);
    {
      // What the window does on the change, before starting the refresh it needs.
      std::lock_guard lock(run.view->mutex);
      // The conditional yields the chosen field itself, so ++ raises it in the view. AccountRun
      // took its stamp on construction, so that stamp is now one behind.
      ++(c.change == Change::Account ? run.view->account_generation : run.view->region_generation);
      run.view->loading = true;
    }
    run.run();
    EXPECT_FALSE(run.view->session_expired);
    EXPECT_TRUE(run.view->loading) << "belongs to the refresh the change started";
    expect_ranking_untouched(*run.view);
    if (c.account_written) {
      EXPECT_EQ(run.view->user_name, "ann");
      EXPECT_EQ(run.status->balance_secs, 7200);
    } else {
      expect_account_untouched(*run.view, *run.status);
    }
    EXPECT_EQ(run.posts.count(), 1);
  }
}

struct NodeRun {
  std::shared_ptr<AccountView> view = earlier_view();
  PostCounter posts;
  AccountStamp stamp;

  NodeRun() {
    auto nodes = read_bootstrap_response(kBootstrap)->nodes;
    view->nodes = nodes;
    stamp = begin_node_refresh(*view);
  }
  void run(std::string region) {
    // The transport fails any request, so a ranking can only come from the nodes already in the
    // view.
    node_refresh_worker(std::move(region), stamp, view, posts.poster(),
                        testing::fake_task_deps(FakeHttpTransport::failing("no network in tests"), eu_pinger()));
  }
};

// "US" finds c, stored as "us", and c stays eligible without a ping answer: it scores 935 and wins
// as the only candidate.
TEST(UiNodeRefreshTask, RanksTheNodesTheViewHolds) {
  struct Case {
    const char* region;
    std::vector<std::string> ranked;
    std::string label;
    std::optional<std::string> best;
  };
  const Case cases[] = {
      {"eu", {"b", "a"}, "Auto: Node b (~183 ms)", "b"},
      {"US", {"c"}, "Auto: Node c (~935 ms)", "c"},
      {"sg", {}, std::string(kAutoLabelNoNode), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    NodeRun run;
    run.run(c.region);
    std::vector<std::string> ranked;
    for (const auto& entry : run.view->ranking) ranked.push_back(entry.node.id);
    EXPECT_EQ(ranked, c.ranked);
    EXPECT_EQ(run.view->auto_label, c.label);
    EXPECT_EQ(run.view->best_node, c.best);
    EXPECT_EQ(run.view->nodes.size(), 4u);
    EXPECT_FALSE(run.view->loading);
    EXPECT_EQ(run.posts.count(), 1);
  }
}

TEST(UiNodeRefreshTask, ARankingForAnAccountOrRegionLeftBehindIsDropped) {
  for (const bool account : {true, false}) {
    SCOPED_TRACE(account ? "account changed" : "region changed");
    NodeRun run;
    {
      std::lock_guard lock(run.view->mutex);
      ++(account ? run.view->account_generation : run.view->region_generation);
    }
    run.run("eu");
    expect_ranking_untouched(*run.view);
    // The test never sets loading itself; a stale worker must leave it on, or a newer refresh
    // would look finished.
    EXPECT_TRUE(run.view->loading);
    EXPECT_EQ(run.posts.count(), 1);
  }
}

// The status code alone decides: 200 with a body that is not JSON is Online, while 503 with valid
// JSON is Unreachable, just like no reply.
TEST(UiHealthCheckTask, MarksTheServerByTheHealthReply) {
  struct Case {
    const char* name;
    Reply reply;
    ServerStatus status;
  };
  const Case cases[] = {
      {"200", HttpResponse{200, "not even json", std::nullopt}, ServerStatus::Online},
      {"503", HttpResponse{503, "{}", std::nullopt}, ServerStatus::Unreachable},
      {"network failure", std::unexpected("timed out"), ServerStatus::Unreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<FakeHttpTransport>();
    transport->set_reply(c.reply);
    auto view = std::make_shared<AccountView>();
    PostCounter posts;
    // The base URL ends in a slash, yet the requested path must come out as /v1/health without a
    // doubled one.
    health_check_worker("https://api.test/", view, posts.poster(), testing::fake_task_deps(transport));
    EXPECT_EQ(view->server_status, c.status);
    const auto sent = transport->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, "/v1/health");
    EXPECT_EQ(posts.count(), 1);
  }
}

}  // namespace
}  // namespace velkar::ui
