// Connecting, disconnecting and signing out from the window, and the click
// tables of the chrome, the dashboard and the settings page.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <future>
#include <thread>

#include "support/fake_window_host.hpp"
#include "ui/window_controller.hpp"

namespace velkar::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindowHost;

// Jobs wait until the test runs them, so it sees what the window shows before.
class ManualJobs final : public ConnectionJobs {
 public:
  // Queues the job and returns without running it, which is how a test can look at the status
  // between a click and the work that click asked for.
  void post(std::function<void()> job) override { queue.push_back(std::move(job)); }
  void wait_all() override { run_all(); }
  // Passes the stop as finished or as late, depending on hold. With hold set the queue is left
  // untouched, so the late stop job is still there to run afterwards. The limit itself is ignored,
  // so no test waits in real time.
  bool wait_all_for(std::chrono::milliseconds) override {
    ++bounded_waits;
    if (hold) return false;  // a stop that outlasts the limit
    run_all();
    return true;
  }
  int bounded_waits = 0;
  bool hold = false;
  // Runs the jobs in posting order on the calling thread. Each one is moved out and popped before
  // it runs, so a job may post another: the loop picks that one up too and ends only when the
  // queue is empty.
  void run_all() {
    while (!queue.empty()) {
      auto job = std::move(queue.front());
      queue.pop_front();
      job();
    }
  }
  std::deque<std::function<void()>> queue;
};

// An ordered record of what the fakes were asked to do. Tunnel threads add lines while the test
// thread reads, so both sides take the mutex, and all() hands out a copy that stays fixed while
// more lines arrive.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Stands in for the backend of a running session. Only stop_session leaves a line in the log;
// heartbeat answers with fixed values and writes nothing, so tests can compare the whole log
// exactly. The log is shared because a tunnel thread may call in here.
class RecordingBilling final : public SessionBilling {
 public:
  explicit RecordingBilling(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::expected<HeartbeatResp, std::string> heartbeat(std::string_view, std::uint64_t, std::uint64_t) const override {
    return HeartbeatResp{true, 3600};
  }
  std::expected<StopSessionResp, std::string> stop_session(std::string_view id, std::string_view reason,
                                                           std::uint64_t tx, std::uint64_t rx) const override {
    log_->add(fmt::format("stop_session {} {} {} {}", id, reason, tx, rx));
    return StopSessionResp{true, 60, 3540};
  }

 private:
  std::shared_ptr<Log> log_;
};

// A tunnel thread that connects at once, and on its stop flag ends a billed
// session the way the real one does.
TunnelHandle fake_tunnel(TunnelStartRequest request, std::shared_ptr<Log> log) {
  // Logged before the thread exists, so this line comes ahead of the stop line of the same tunnel.
  // A billed start in region eu reads "tunnel eu filter=true billed=true".
  log->add(fmt::format("tunnel {} filter={} billed={}", request.region, request.enforce_l4_filter,
                       request.session.has_value()));
  // The two flags are made first and the thread slot is left empty, because the thread below needs
  // its own copies of the flags before it can be started and stored in the same handle.
  TunnelHandle handle{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false), nullptr,
                      {}};
  {
    // Connected is set before the function returns, so no test has to wait for the tunnel to come
    // up. The route count of 3 gives later checks something that must go back to 0.
    std::lock_guard lock(request.status->mutex);
    request.status->state = ConnectionState::Connected;
    request.status->route_count = 3;
  }
  // Captures copies of both flags and of the request, since the local handle is returned to the
  // caller while the thread is still running.
  handle.thread = std::thread([stop = handle.stop_flag, finished = handle.finished_flag, request] {
    while (!stop->load()) std::this_thread::sleep_for(1ms);
    // The fixed 10 and 20 mark a stop that came from a running tunnel: it shows as
    // "user_disconnect 10 20" in the log. An offline tunnel has no session and logs nothing at its
    // end.
    if (request.session) (void)request.session->api->stop_session(request.session->session_id, "user_disconnect", 10, 20);
    {
      std::lock_guard lock(request.status->mutex);
      request.status->state = ConnectionState::Disconnected;
      request.status->message = std::string(kMessageDisconnected);
    }
    // Raised last, after the session is stopped and the final status is written, so whoever sees
    // the flag can rely on both being done.
    finished->store(true);
  });
  return handle;
}

RelayNodeInfo node(std::string id, std::string region) {
  RelayNodeInfo n;
  n.id = id;
  n.name = "Node " + id;
  n.region = std::move(region);
  return n;
}

// A controller wired to fakes, with the knobs and records a test needs. The workers hold a pointer
// to this object, so it must stay where it was built: do not copy or move it.
struct Window {
  std::shared_ptr<ManualJobs> jobs = std::make_shared<ManualJobs>();
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::vector<std::string> opened_nodes;
  std::optional<SessionOpenFailure> open_failure;
  std::vector<ClientConfig> saved;
  std::vector<std::string> workers_started;
  // This and the other knobs are read when a worker is called, not when it is made, so a test can
  // change them after the window is built and before it runs the jobs.
  bool driver_present = true;
  std::function<std::expected<WgConfig, std::string>(const std::filesystem::path&)> read_offline;
  WindowState state;
  FakeWindowHost host;
  // Must stay below the members above it: members are built in declaration order, and workers()
  // copies jobs while the controller is being constructed.
  WindowController controller{state, host, workers()};

  Window() {
    state.profile = builtin_profile();
    state.config.api_base_url = "http://127.0.0.1:9";
    state.elevated = true;
    state.signed_in = true;
  }
  // Stops whatever the test left running before the members go away, as a tunnel thread must be
  // joined before its std::thread is destroyed. Some tests call tear_down or end_session
  // themselves, so tear_down has to cope with coming second.
  ~Window() { controller.tear_down(); }

  WindowWorkers workers() {
    WindowWorkers w;
    // Notes the request and drops the callback, so a refresh is counted but never reports back.
    w.account_refresh = [this](const WindowState&, std::function<void()>) { workers_started.push_back("account"); };
    w.node_refresh = [this](const WindowState&) { workers_started.push_back("nodes"); };
    w.logout = [this](std::string, std::string token) { log->add("logout " + token); };
    w.save_settings = [this](const ClientConfig& c) -> std::expected<void, std::string> {
      saved.push_back(c);
      return {};
    };
    w.now = [] { return std::chrono::steady_clock::now(); };
    w.working_set_mib = [] { return 12.5f; };
    w.connection_jobs = jobs;
    w.open_session = [this](std::string, std::string,
                            SessionOpenRequest request) -> std::expected<OpenedSession, SessionOpenFailure> {
      // Recorded before the refusal below, so a refused open still shows which node was tried.
      // Past that refusal the request must carry a node, since it is dereferenced: node eu1 gives
      // session "s-eu1" and label "Node eu1".
      opened_nodes.push_back(request.node ? request.node->id : "(none)");
      if (open_failure) return std::unexpected(*open_failure);
      StartSessionResp started;
      started.session_id = "s-" + request.node->id;
      started.balance_secs = 7000;
      BackendSession session{std::make_shared<RecordingBilling>(log), started.session_id, request.node->name};
      return OpenedSession{WgConfig{}, *request.node, started, BilledSessionOwner(std::move(session))};
    };
    w.start_tunnel = [this](TunnelStartRequest request) { return fake_tunnel(std::move(request), log); };
    w.path_exists = [this](const std::filesystem::path&) { return driver_present; };
    w.read_offline_config = [this](const std::filesystem::path& file) {
      return read_offline ? read_offline(file) : parse_wg_config_file(file);
    };
    return w;
  }

  // Puts the window in the state after a sign-in: a token in the config, and an account with
  // nodes. The account mutex is held until the function returns, so the node list and the best
  // node change together.
  void sign_in_with_nodes(std::vector<RelayNodeInfo> nodes, std::optional<std::string> best) {
    state.config.auth_token = "tok";
    std::lock_guard lock(state.shared.account->mutex);
    state.shared.account->signed_in = true;
    state.shared.account->nodes = std::move(nodes);
    state.shared.account->best_node = std::move(best);
  }
  TunnelStatusView status() const { return snapshot(*state.shared.tunnel_status); }
  // The point lies inside the connect button of the dashboard. The same click connects when there
  // is no connection and stops one that is open or still opening.
  void click_button() { controller.on_click({316, 252}); }
};

TEST(WindowConnect, TheNodeFollowsTheChoiceAndTheRegion) {
  // One region is written "EU" on purpose: with "eu" selected and "us1" as best, eu1 is expected,
  // so regions must match whatever their case. With "eu2" as best, eu2 wins although eu1 comes
  // first in the list.
  const std::vector<RelayNodeInfo> nodes = {node("us1", "us"), node("eu1", "EU"), node("eu2", "eu")};
  struct Case {
    const char* what;
    std::string selected_node;
    std::optional<std::string> best;
    std::string opened;
  } cases[] = {
      {"auto, best in the selected region", "auto", "eu2", "eu2"},
      {"auto, best in the other region: first of the selected", "auto", "us1", "eu1"},
      {"auto, best not listed", "auto", "gone", "eu1"},
      {"auto, no best", "auto", std::nullopt, "eu1"},
      {"a named node, even of the other region", "us1", "eu2", "us1"},
  };
  for (const Case& c : cases) {
    Window w;
    w.sign_in_with_nodes(nodes, c.best);
    w.state.selected_region = "eu";
    w.state.selected_node = c.selected_node;
    w.click_button();
    w.jobs->run_all();
    ASSERT_EQ(w.opened_nodes, std::vector<std::string>{c.opened}) << c.what;
  }
}

TEST(WindowConnect, ABilledConnectShowsConnectingAtOnceAndTheSessionOnceUp) {
  Window w;
  w.sign_in_with_nodes({node("eu1", "eu")}, "eu1");
  w.click_button();
  EXPECT_EQ(w.status().state, ConnectionState::Connecting) << "before the backend answered";
  EXPECT_EQ(w.status().message, kMessageConnecting);
  EXPECT_TRUE(w.state.connection_exists());
  w.jobs->run_all();
  // The job has opened the session and started the tunnel; the refresh comes before the test looks
  // for the connection in the window state.
  w.controller.on_refresh();
  ASSERT_TRUE(w.state.connection.has_value());
  EXPECT_EQ(w.status().state, ConnectionState::Connected);
  EXPECT_EQ(w.status().node_label, "Node eu1");
  EXPECT_EQ(w.status().balance_secs, 7000);
  // The whole log is compared, so this also shows that the session was not stopped when it passed
  // from the opening job to the tunnel.
  EXPECT_EQ(w.log->all(), std::vector<std::string>{"tunnel eu filter=true billed=true"});

  w.click_button();
  EXPECT_EQ(w.status().state, ConnectionState::Disconnected);
  EXPECT_EQ(w.status().message, kDisconnectedMessage) << "at once, before the tunnel ended";
  // Runs the stop job, which has to wait for the tunnel thread. Without that wait the log check
  // below would race with the thread's polling of its stop flag.
  w.jobs->run_all();
  EXPECT_EQ(w.status().message, kDisconnectedMessage) << "the tunnel's own end message is not the last word";
  EXPECT_EQ(w.status().route_count, 0u);
  EXPECT_EQ(w.log->all().back(), "stop_session s-eu1 user_disconnect 10 20");
  EXPECT_FALSE(w.state.connection_exists());
  // The list covers the whole test, so exactly one entry means the connect itself started no
  // refresh.
  EXPECT_EQ(w.workers_started, std::vector<std::string>{"account"}) << "the balance is fetched again";
}

TEST(WindowConnect, AStopWhileTheSessionOpensEndsThatSessionAndStartsNoTunnel) {
  Window w;
  w.sign_in_with_nodes({node("eu1", "eu")}, "eu1");
  w.click_button();
  w.click_button();  // still connecting: the job has not run
  EXPECT_EQ(w.status().state, ConnectionState::Disconnected);
  EXPECT_EQ(w.status().message, kDisconnectedMessage);
  w.jobs->run_all();
  w.controller.on_refresh();
  EXPECT_FALSE(w.state.connection_exists());
  // The reason and the zero counters tell this stop from that of a tunnel, which would log
  // "user_disconnect 10 20". A started tunnel would also have left its own line, and the
  // comparison is exact.
  EXPECT_EQ(w.log->all(), std::vector<std::string>{"stop_session s-eu1 failback_or_error 0 0"});
  EXPECT_EQ(w.status().state, ConnectionState::Disconnected);
}

TEST(WindowConnect, EveryFailureEndsAsAStatusMessage) {
  const auto tmp = std::filesystem::temp_directory_path() / "velkar-ui-connect-test";
  std::filesystem::create_directories(tmp);
  const auto broken = tmp / "broken.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a job reads it.
  std::ofstream(broken) << "[Interface]\nPrivateKey = nope\n";
  struct Case {
    const char* what;
    std::function<void(Window&)> arrange;
    ConnectionState state;
    // Compared in full, except that an empty text means only the start of the message is checked,
    // because the rest comes from the parser.
    std::string message;
  } cases[] = {
      {"not elevated, relaunch refused",
       [](Window& w) { w.state.elevated = false; }, ConnectionState::Disconnected,
       std::string(kElevationRefusedMessage)},
      {"driver missing", [](Window& w) { w.driver_present = false; }, ConnectionState::Failback,
       std::string(kDriverMissingMessage)},
      {"no account, no .conf", [](Window&) {}, ConnectionState::Failback, std::string(kNoBackendMessage)},
      {"signed in, no node in the region, no .conf",
       [](Window& w) { w.sign_in_with_nodes({node("us1", "us")}, "us1"); }, ConnectionState::Failback,
       std::string(kNoBackendMessage)},
      {"session start refused",
       [](Window& w) {
         // The node is needed to get as far as opening a session; without one the click would end
         // in the no-backend message instead. The refusal text means "not enough credit" and must
         // reach the status unchanged.
         w.sign_in_with_nodes({node("eu1", "eu")}, "eu1");
         w.open_failure = SessionOpenFailure{SessionOpenStep::StartSession, "เครดิตไม่พอ"};
       },
       ConnectionState::Failback, "เครดิตไม่พอ"},
      {"unreadable .conf", [&](Window& w) { w.state.config_file = broken; }, ConnectionState::Failback, ""},
  };
  for (const Case& c : cases) {
    Window w;
    c.arrange(w);
    w.click_button();
    w.jobs->run_all();
    w.controller.on_refresh();
    EXPECT_EQ(w.status().state, c.state) << c.what;
    if (c.message.empty()) {
      EXPECT_TRUE(w.status().message.starts_with("อ่านไฟล์เชื่อมต่อไม่สำเร็จ: ")) << w.status().message;
    } else {
      EXPECT_EQ(w.status().message, c.message) << c.what;
    }
    EXPECT_FALSE(w.state.connection_exists()) << c.what;
    // Empty also rules out a stop_session line: the refused open returns before any session is
    // made, so there is nothing to end.
    EXPECT_TRUE(w.log->all().empty()) << c.what << ": no tunnel";
  }
  std::filesystem::remove_all(tmp);
}

TEST(WindowConnect, NotElevatedSavesThenRelaunchesAndClosesOnSuccess) {
  Window w;
  w.state.elevated = false;
  // The fake host now grants the relaunch, unlike in the first case of the failure table. No job
  // is run here, so saving, relaunching and closing must all happen within the click.
  w.host.relaunch_succeeds = true;
  w.state.config.preferred_region = "us";
  w.click_button();
  EXPECT_EQ(w.host.relaunches, 1);
  EXPECT_EQ(w.host.closes, 1);
  ASSERT_EQ(w.saved.size(), 1u);
  EXPECT_EQ(w.saved[0].preferred_region, "us");
}

TEST(WindowConnect, AnOfflineConnectionNamesItsConfigurationFile) {
  const auto tmp = std::filesystem::temp_directory_path() / "velkar-ui-offline-test";
  std::filesystem::create_directories(tmp);
  const auto conf = tmp / "home-relay.conf";
  std::ofstream(conf) << "[Interface]\nPrivateKey = 2Pfa8U2oBYBk/DCMjRlG9iTZ9x8MnHfRKdNH2uEeTir=\nAddress = 10.7.0.2/32\n"
                         "[Peer]\nPublicKey = 6w3c0mAU0RN8hVK0F9S0lIMpDgGbl2p5pEJvd7uE2GM=\nEndpoint = 127.0.0.1:51820\n";
  Window w;
  w.state.config_file = conf;
  {
    std::lock_guard lock(w.state.shared.tunnel_status->mutex);
    // A leftover label that the offline connection must replace with the file name without its
    // extension: "home-relay.conf" becomes "home-relay".
    w.state.shared.tunnel_status->node_label = "Node from an earlier billed connection";
  }
  w.click_button();
  w.jobs->run_all();
  EXPECT_EQ(w.status().node_label, "home-relay");
  EXPECT_EQ(w.log->all(), std::vector<std::string>{"tunnel eu filter=true billed=false"});
  std::filesystem::remove_all(tmp);
}

// The window thread never reads an offline .conf: its endpoint may be a host
// name the resolver takes seconds to answer (or never does).
TEST(WindowConnect, AnOfflineConfIsReadAsAConnectionJob) {
  Window w;
  w.state.config_file = std::filesystem::path("/nowhere/slow-resolver.conf");
  int reads = 0;
  // Replaces the real parser, so the path need not exist. Counting the calls shows when the file
  // is read: 0 after the click, 1 after the job has run.
  w.read_offline = [&](const std::filesystem::path&) -> std::expected<WgConfig, std::string> {
    ++reads;
    return std::unexpected("failed to resolve Endpoint 'relay.example:51820': timed out");
  };
  w.click_button();
  EXPECT_EQ(reads, 0) << "read on the window thread";
  EXPECT_EQ(w.status().state, ConnectionState::Connecting);
  w.jobs->run_all();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(w.status().state, ConnectionState::Failback);
  EXPECT_EQ(w.status().message,
            "อ่านไฟล์เชื่อมต่อไม่สำเร็จ: failed to resolve Endpoint 'relay.example:51820': timed out");
  EXPECT_TRUE(w.log->all().empty());
}

TEST(WindowConnect, TogglingTheFilterWhileConnectedLeavesTheRunningTunnelAlone) {
  Window w;
  w.sign_in_with_nodes({node("eu1", "eu")}, "eu1");
  w.click_button();
  w.jobs->run_all();
  w.controller.on_refresh();
  w.state.page = Page::Settings;
  // Hits the filter toggle, which is on the settings page; the page was set just before because
  // the same point means something else on the dashboard.
  w.controller.on_click({750, 100});
  EXPECT_FALSE(w.state.config.enforce_l4_filter);
  ASSERT_FALSE(w.saved.empty());
  EXPECT_FALSE(w.saved.back().enforce_l4_filter) << "saved for the next start";
  EXPECT_EQ(w.log->all(), std::vector<std::string>{"tunnel eu filter=true billed=true"});
  EXPECT_TRUE(w.jobs->queue.empty()) << "no stop, no restart";
  EXPECT_TRUE(w.state.connection.has_value());
}

TEST(WindowConnect, SignOutEndsTheConnectionAndForgetsTheAccount) {
  Window w;
  w.sign_in_with_nodes({node("eu1", "eu")}, "eu1");
  {
    // The lock lives in its own block so that it is released before the clicks below; std::mutex
    // is not recursive, and code run on this thread may need to take it.
    std::lock_guard lock(w.state.shared.account->mutex);
    w.state.shared.account->user_name = "ann";
    w.state.shared.account->display_name = "Ann";
  }
  {
    std::lock_guard lock(w.state.shared.topup->mutex);
    w.state.shared.topup->order = TopupOrderResp{};
    w.state.shared.topup->notice = "paid";
  }
  w.host.texts = {{EditId::UserName, "ann"}, {EditId::Secret, "pw"}, {EditId::Invite, "INV"}};
  w.click_button();
  w.jobs->run_all();
  w.controller.on_refresh();
  ASSERT_TRUE(w.state.connection.has_value());

  // Hits the sign-out control. The stop of the tunnel and the logout are checked after the queued
  // jobs have run.
  w.controller.on_click({100, 500});
  w.jobs->run_all();
  // One copy serves both order checks below, and the size is asserted first because size() - 2
  // would wrap around on a shorter log.
  const auto log = w.log->all();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "stop_session s-eu1 user_disconnect 10 20");
  EXPECT_EQ(log.back(), "logout tok") << "the token ends the session before it is given up";
  EXPECT_FALSE(w.state.connection_exists());
  EXPECT_EQ(w.state.config.auth_token, "");
  ASSERT_FALSE(w.saved.empty());
  EXPECT_EQ(w.saved.back().auth_token, "");
  const TunnelStatusView status = w.status();
  EXPECT_EQ(status.state, ConnectionState::Disconnected);
  EXPECT_EQ(status.message, kSignedOutMessage);
  EXPECT_FALSE(status.balance_secs.has_value());
  EXPECT_EQ(status.route_count, 0u);
  EXPECT_FALSE(w.state.signed_in);
  EXPECT_EQ(w.state.sign_in_mode, SignInMode::SignIn);
  EXPECT_EQ(w.host.texts[EditId::Secret], "");
  EXPECT_EQ(w.host.texts[EditId::Invite], "");
  EXPECT_EQ(w.host.texts[EditId::UserName], "ann") << "the user name stays for the next sign-in";
  {
    std::lock_guard lock(w.state.shared.account->mutex);
    EXPECT_FALSE(w.state.shared.account->signed_in);
    EXPECT_EQ(w.state.shared.account->user_name, "");
    EXPECT_EQ(w.state.shared.account->display_name, "");
  }
  std::lock_guard lock(w.state.shared.topup->mutex);
  EXPECT_FALSE(w.state.shared.topup->order.has_value());
  EXPECT_EQ(w.state.shared.topup->notice, "");
}

TEST(WindowConnect, ClosingTheWindowStopsTheTunnelBeforeItReturns) {
  Window w;
  w.sign_in_with_nodes({node("eu1", "eu")}, "eu1");
  w.click_button();
  w.jobs->run_all();
  w.controller.on_refresh();
  // No run_all follows, so tear_down itself must see the stop job through; the empty queue and the
  // stop line show that it did.
  w.controller.tear_down();
  EXPECT_EQ(w.log->all().back(), "stop_session s-eu1 user_disconnect 10 20");
  EXPECT_TRUE(w.jobs->queue.empty());
}

// Sign-out or shutdown: the same stop as closing the window, but the wait for it
// is bounded, and says whether the tunnel made it in time.
TEST(WindowConnect, AnEndingSessionStopsTheTunnelWithinTheLimit) {
  for (const bool slow : {false, true}) {
    Window w;
    w.sign_in_with_nodes({node("eu1", "eu")}, "eu1");
    w.click_button();
    w.jobs->run_all();
    w.controller.on_refresh();
    w.jobs->hold = slow;
    // The limit is only passed along, since the fake decides the outcome by hold. The shutdown
    // flag must be raised in both rounds, even when the stop is late.
    EXPECT_EQ(w.controller.end_session(4500ms), !slow);
    EXPECT_EQ(w.jobs->bounded_waits, 1);
    EXPECT_TRUE(w.state.shared.shutdown->load());
    if (!slow) {
      EXPECT_EQ(w.log->all().back(), "stop_session s-eu1 user_disconnect 10 20");
    }
    // In the slow round the stop job is still queued. Lifting the hold lets the tear_down in the
    // destructor run it, whichever wait it uses, so the tunnel thread ends before the window is
    // gone.
    w.jobs->hold = false;
  }
}

// Inclusive edges of every region of the chrome, the dashboard and the settings
// page: the point on the edge acts, the one beyond it does not.
TEST(SignedInClickTables, EdgesAreInclusive) {
  struct Case {
    const char* what;
    // The page shown before the click. For rows that check a page change it must differ from the
    // target, or the outside point would look as if it had acted.
    Page page;
    // Neighbouring points, one unit apart on one axis. For "sidebar 1", x = 198 opens the page and
    // x = 199 does not, which fixes the right edge.
    LogicalPoint inside, outside;
    std::function<bool(const Window&)> acted;
  } cases[] = {
      {"sidebar 0", Page::Settings, {14, 88}, {13, 88}, [](const Window& w) { return w.state.page == Page::Dashboard; }},
      {"sidebar 1", Page::Dashboard, {198, 174}, {199, 174}, [](const Window& w) { return w.state.page == Page::Nodes; }},
      {"sidebar 2", Page::Dashboard, {14, 180}, {14, 179}, [](const Window& w) { return w.state.page == Page::Topup; }},
      {"sidebar 3", Page::Dashboard, {198, 266}, {198, 267}, [](const Window& w) { return w.state.page == Page::Settings; }},
      {"node row opens page 1", Page::Dashboard, {782, 149}, {782, 150},
       [](const Window& w) { return w.state.page == Page::Nodes; }},
      {"top-up pill opens page 2", Page::Dashboard, {668, 282}, {667, 282},
       [](const Window& w) { return w.state.page == Page::Topup; }},
      {"region US", Page::Dashboard, {682, 82}, {682, 115}, [](const Window& w) { return w.state.selected_region == "us"; }},
      {"connect button", Page::Dashboard, {378, 318}, {379, 318},
       [](const Window& w) { return w.status().state == ConnectionState::Failback; }},
      {"filter toggle", Page::Settings, {778, 116}, {778, 117},
       [](const Window& w) { return !w.state.config.enforce_l4_filter; }},
      {"remember toggle", Page::Settings, {728, 136}, {727, 136},
       [](const Window& w) { return w.state.config.remember_me; }},
      {"elevation button", Page::Settings, {646, 180}, {646, 211}, [](const Window& w) { return w.host.relaunches == 1; }},
      {"portal", Page::Settings, {616, 344}, {615, 344}, [](const Window& w) { return w.host.opened.size() == 1; }},
  };
  for (const Case& c : cases) {
    for (const bool inside : {true, false}) {
      Window w;
      w.state.page = c.page;
      // Starts the toggle from off, so that a hit can be told by the value turning true.
      w.state.config.remember_me = false;
      // Only this row needs a window that is not elevated. The name goes through string_view
      // because comparing two const char* would compare addresses, not text.
      if (std::string_view(c.what) == "elevation button") w.state.elevated = false;
      // No jobs are run before the check, so each effect must be there when the click returns.
      // That holds for the connect row too: with no account and no .conf, the click itself ends in
      // Failback.
      w.controller.on_click(inside ? c.inside : c.outside);
      EXPECT_EQ(c.acted(w), inside) << c.what << (inside ? " on its edge" : " beyond its edge");
    }
  }
}

TEST(SignedInClickTables, AnElevatedWindowHasNoElevationButton) {
  Window w;
  w.state.page = Page::Settings;
  // This height lies between 180, where the elevation button acts, and 211, where it no longer
  // does.
  w.controller.on_click({700, 195});
  EXPECT_EQ(w.host.relaunches, 0);
  EXPECT_TRUE(w.saved.empty());
}

}  // namespace
}  // namespace velkar::ui

namespace velkar::ui {
namespace {

TEST(ThreadedConnectionJobs, RunOneAfterAnotherOffTheCallingThread) {
  auto jobs = threaded_connection_jobs();
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the job outlives its loop turn. The rest is captured
    // by reference, which works because wait_all returns before those locals go out of scope. The
    // sleeps are 30, 20 and 10 ms, so unchained jobs would tend to finish as 2, 1, 0.
    jobs->post([&, i] {
      // The first sleeps longest: were the jobs not chained, it would end last.
      std::this_thread::sleep_for(std::chrono::milliseconds(30 - 10 * i));
      std::lock_guard lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  }
  jobs->wait_all();
  // Read without the mutex, as every job has ended by now.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A bounded wait gives up on a job that outlasts it and sees one that ends.
TEST(ThreadedConnectionJobs, TheBoundedWaitReportsWhetherEveryJobEnded) {
  auto jobs = threaded_connection_jobs();
  EXPECT_TRUE(jobs->wait_all_for(0ms)) << "nothing posted";
  std::promise<void> release;
  // Shared so that the lambda can be copied: std::function requires that, and a plain std::future
  // can only be moved.
  auto released = release.get_future().share();
  jobs->post([released] { released.wait(); });
  jobs->post([] {});
  // The first job blocks until the promise is set, so this wait has to run out. The empty job
  // behind it must not make the wait report success.
  EXPECT_FALSE(jobs->wait_all_for(50ms));
  // Has to come before the waits below: wait_all has no limit and would hang on the blocked job.
  release.set_value();
  // The 10 seconds are a ceiling for a slow machine, not an expected duration; the wait returns
  // once both jobs are done.
  EXPECT_TRUE(jobs->wait_all_for(10s));
  jobs->wait_all();
}

}  // namespace
}  // namespace velkar::ui
