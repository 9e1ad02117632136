// The console tunnel mode with a stand-in tunnel: refusals, the source of the
// WireGuard settings, and the lines around a run. Linux only: output is caught
// at the file-descriptor level.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/connect_mode.hpp"

namespace velkar {
namespace {

namespace fs = std::filesystem;

struct Output {
  int status;
  std::string out;
  std::string err;
};

struct ConnectHarness {
  LaunchContext ctx;
  std::atomic<bool> stop{false};
  bool elevated = true;
  int tunnels_started = 0;
  int sleeps = 0;
  int stop_after_sleeps = -1;  // set the stop flag after this many sleeps
  bool ctrl_c_at_registration = false;  // a Ctrl+C that comes as the handler is registered
  // What the stand-in tunnel does: end by itself with this text, or wait for a stop.
  std::optional<std::string> ends_by_itself;
  std::optional<TunnelStartRequest> request;
  // The status message when the mode said the tunnel's end was complete.
  std::vector<std::string> finished_at;
  std::optional<fs::path> player_log;
  // A directory of each harness's own: a test may hold two at once.
  fs::path dir = fs::temp_directory_path() /
                 ("vk6b-connect-" + std::to_string(::getpid()) + "-" + std::to_string(next_dir_number()));

  static int next_dir_number() {
    static std::atomic<int> next{0};
    return next++;
  }

  ConnectHarness() {
    fs::create_directories(dir);
    ctx.profile.regions["eu"] = RegionProfile{"Europe", "192.0.2.1", {"192.0.2.0/24"}, {}, {}};
    ctx.settings.auth_token.clear();
  }
  ~ConnectHarness() { fs::remove_all(dir); }

  fs::path write_conf() {
    const fs::path path = dir / "velkar-poc-eu.conf";
    std::ofstream(path) << "[Interface]\nPrivateKey = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"
                           "Address = 10.66.0.2/32\n[Peer]\n"
                           "PublicKey = AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\nEndpoint = 127.0.0.1:51820\n";
    return path;
  }

  TunnelHandle fake_start(TunnelStartRequest req) {
    ++tunnels_started;
    request = req;
    TunnelHandle handle{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
                        nullptr, {}};
    handle.thread = std::thread([this, req, stop_flag = handle.stop_flag, finished = handle.finished_flag] {
      {
        std::lock_guard lock(req.status->mutex);
        req.status->state = ConnectionState::Connected;
        req.status->message = "up";
        req.status->rx_bytes = 1023;
        req.status->tx_bytes = 2048;
      }
      if (!ends_by_itself) {
        while (!stop_flag->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::lock_guard lock(req.status->mutex);
      req.status->state = ends_by_itself ? ConnectionState::Failback : ConnectionState::Disconnected;
      req.status->message = ends_by_itself.value_or("down");
      finished->store(true);
    });
    if (ends_by_itself) handle.thread.join(), handle.thread = std::thread([] {});
    return handle;
  }

  Output run(const Words& words) {
    ConnectModeDeps deps{
        .is_elevated = [this] { return elevated; },
        .install_stop_handler = [this]() -> std::atomic<bool>& {
          stop.store(ctrl_c_at_registration);
          return stop;
        },
        .start_tunnel = [this](TunnelStartRequest r) { return fake_start(std::move(r)); },
        .stop_finished = [this] { finished_at.push_back(snapshot(*request->status).message); },
        .working_set_mib = [] { return 9.25F; },
        .wait =
            [this](std::chrono::milliseconds) {
              if (++sleeps == stop_after_sleeps) stop.store(true);
            },
        .wake = [] {},
        .player_log = [this](const GameProfile&) { return player_log; },
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = run_connect_mode(ctx, words, deps);
    return {status, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
  }
};

TEST(TunnelConnectMode, RefusalsComeBeforeAnythingElse) {
  {
    ConnectHarness h;
    h.elevated = false;
    h.ctx.settings.auth_token = "token";  // a backend that must not be contacted
    const auto r = h.run({"--connect", "/nonexistent.conf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Run as root (or with CAP_NET_ADMIN) to create the TUN interface.\n");
    EXPECT_EQ(r.out, "");
  }
  {
    ConnectHarness h;
    const auto r = h.run({"--connect", "--region", "us"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Provide velkar.json (Backend) or a WireGuard .conf path.\n");
    EXPECT_EQ(h.tunnels_started, 0);
  }
  {
    ConnectHarness h;
    const auto r = h.run({"--connect", (h.dir / "missing.conf").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("ERROR: failed to read WireGuard config ")) << r.err;
    EXPECT_EQ(h.tunnels_started, 0);
  }
}

// The system's own words for why the file cannot be read: a folder once read as
// an empty file and was reported as a missing endpoint.
TEST(TunnelConnectMode, UnreadableConfigurationNamesTheSystemError) {
  ConnectHarness h;
  fs::create_directory(h.dir / "a-folder.conf");
  const std::vector<std::pair<fs::path, std::string>> cases{
      {h.dir / "a-folder.conf", "Is a directory"},
      {h.dir / "missing.conf", "No such file or directory"},
  };
  for (const auto& [path, why] : cases) {
    const auto r = h.run({"--connect", path.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: failed to read WireGuard config " + path.string() + ": " + why + "\n");
  }
  EXPECT_EQ(h.tunnels_started, 0);
}

// A configuration file wins over a configured backend (which here could not even
// be reached); the region comes from --region, else from the settings.
TEST(TunnelConnectMode, ConfigFileWinsAndRegionIsChosen) {
  ConnectHarness h;
  h.ctx.settings.api_base_url = "http://127.0.0.1:9";
  h.ctx.settings.auth_token = "token";
  h.ctx.settings.preferred_region = "eu";
  h.ctx.default_wg_config = h.write_conf();
  h.stop_after_sleeps = 1;
  auto r = h.run({"--connect", "--region", "us"});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(h.request);
  EXPECT_EQ(h.request->region, "us");
  EXPECT_FALSE(h.request->session.has_value());
  EXPECT_EQ(h.request->wg.endpoint_text, "127.0.0.1:51820");

  ConnectHarness g;
  g.ctx.settings.preferred_region = "eu";
  g.stop_after_sleeps = 1;
  r = g.run({"--connect", g.write_conf().string()});
  ASSERT_TRUE(g.request);
  EXPECT_EQ(g.request->region, "eu");
}

TEST(TunnelConnectMode, CtrlCRollsBackAndReportsTheFinalState) {
  ConnectHarness h;
  h.stop_after_sleeps = 3;
  const auto r = h.run({"--connect", h.write_conf().string()});
  EXPECT_EQ(r.status, 0);
  const std::string status_line_prefix = "[";
  // The first status line comes at once (the record may still be fresh); the
  // stop after 600 ms leaves no time for a second one.
  const auto started = r.out.find("Tunnel started. Press Ctrl+C to disconnect and restore routes cleanly.\n");
  ASSERT_EQ(started, 0u) << r.out;
  const std::string tail =
      "\nCtrl+C received — rolling back split-tunnel & relay bypass routes...\nStopped cleanly: [Disconnected] down\n";
  ASSERT_TRUE(r.out.ends_with(tail)) << r.out;
  const std::string middle = r.out.substr(72, r.out.size() - 72 - tail.size());
  EXPECT_EQ(std::count(middle.begin(), middle.end(), '\n'), 1) << middle;
  EXPECT_TRUE(middle.ends_with("| RAM=9.2MB\n") || middle.ends_with("| RAM=9.3MB\n")) << middle;
  // A console closed on Windows is held open until this: only after the end.
  EXPECT_EQ(h.finished_at, std::vector<std::string>{"down"});
}

// A Ctrl+C that comes as the handler is registered, before the tunnel starts,
// still stops it: the tunnel comes up and goes straight down again.
TEST(TunnelConnectMode, CtrlCAtRegistrationIsKept) {
  ConnectHarness h;
  h.ctrl_c_at_registration = true;
  h.stop_after_sleeps = 20;  // a forgotten Ctrl+C shows as status lines, not as a hang
  const auto r = h.run({"--connect", h.write_conf().string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(h.tunnels_started, 1);
  EXPECT_EQ(r.out,
            "Tunnel started. Press Ctrl+C to disconnect and restore routes cleanly.\n"
            "\nCtrl+C received — rolling back split-tunnel & relay bypass routes...\n"
            "Stopped cleanly: [Disconnected] down\n");
}

TEST(TunnelConnectMode, TunnelEndingByItselfNeedsNoRollBackLine) {
  ConnectHarness h;
  h.ends_by_itself = "adapter failed";
  const auto r = h.run({"--connect", h.write_conf().string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Tunnel started. Press Ctrl+C to disconnect and restore routes cleanly.\n"
            "Stopped cleanly: [Failback] adapter failed\n");
  EXPECT_EQ(h.sleeps, 0);
  EXPECT_EQ(h.finished_at, std::vector<std::string>{"adapter failed"});
}

// The game's pings already in its log went the direct way; the verdict on them
// comes just before the closing line, and only from a log the game wrote lately.
TEST(TunnelConnectMode, GamePingVerdictComesBeforeTheClosingLine) {
  struct Case {
    const char* name;
    std::chrono::minutes log_age;
    std::string verdict_line;
  } cases[] = {
      {"recent log", std::chrono::minutes(0),
       "Relay vs direct: not compared (0 relay / 25 direct game pings to 192.0.2.10; 20 of each needed)\n"},
      {"log of an earlier evening", std::chrono::minutes(10), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectHarness h;
    h.ends_by_itself = "adapter failed";
    h.player_log = h.dir / "Player.log";
    {
      std::ofstream log(*h.player_log);
      for (int i = 0; i < 25; ++i) log << "[Network] ConnectUpdater.GetPing completed id=M address=192.0.2.10 ping=40\n";
    }
    fs::last_write_time(*h.player_log, fs::file_time_type::clock::now() - c.log_age);
    const auto r = h.run({"--connect", h.write_conf().string()});
    EXPECT_EQ(r.out, "Tunnel started. Press Ctrl+C to disconnect and restore routes cleanly.\n" + c.verdict_line +
                         "Stopped cleanly: [Failback] adapter failed\n");
  }
}

}  // namespace
}  // namespace velkar
