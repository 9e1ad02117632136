#pragma once
// The window's one state record, owned by the window thread, with the shared
// records its workers fill in.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/window_test_options.hpp"
#include "config/settings.hpp"
#include "game/game_ping_tracker.hpp"
#include "game/profile.hpp"
#include "latency/ping_monitor.hpp"
#include "tunnel/tunnel_run.hpp"
#include "tunnel/tunnel_status.hpp"
#include "ui/hit_region.hpp"
#include "ui/pages/page_table.hpp"
#include "ui/shared_records.hpp"
#include "ui/window_host.hpp"

namespace velkar::ui {

inline constexpr int kLogicalWidth = 820;
inline constexpr int kLogicalHeight = 540;

inline constexpr std::string_view kWelcomeMessage = "กดปุ่มสีแดงก่อนเข้าเกม ROB RUN เพื่อลดปิงและกันหลุด";

// The records shared with worker threads; created before any worker starts.
struct SharedRecords {
  std::shared_ptr<TunnelStatus> tunnel_status = std::make_shared<TunnelStatus>();
  std::shared_ptr<AccountView> account = std::make_shared<AccountView>();
  std::shared_ptr<AuthTask> auth = std::make_shared<AuthTask>();
  std::shared_ptr<TopupState> topup = std::make_shared<TopupState>();
  std::shared_ptr<PingStats> ping_stats = std::make_shared<PingStats>();
  std::shared_ptr<PingTarget> ping_target = std::make_shared<PingTarget>();
  std::shared_ptr<std::atomic<bool>> shutdown = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ConnectionSlot> connection_slot = std::make_shared<ConnectionSlot>();
  std::shared_ptr<SharedGamePings> game_pings = std::make_shared<SharedGamePings>();
};

// A test account the sign-in screen can fill in on a loopback backend; from a
// setting, never built in.
struct DemoAccount {
  std::string user_name;
  std::string password;
};

struct WindowState {
  GameProfile profile;
  ClientConfig config;
  std::filesystem::path wintun_path;
  // What a tunnel start needs from the system: wintun.dll on Windows, the TUN device on Linux.
  std::filesystem::path driver_path;
  std::optional<std::filesystem::path> config_file;  // a WireGuard .conf found at start-up
  WindowTestOptions test_options;
  std::optional<DemoAccount> demo_account;

  std::string selected_region = "eu";
  std::string selected_node = "auto";

  SharedRecords shared;
  std::optional<TunnelHandle> connection;

  std::optional<EditId> focused_edit;
  int dpi = 96;
  std::uint32_t tick = 0;
  LogicalPoint mouse;
  bool signed_in = false;
  bool url_panel_shown = false;
  bool elevated = false;
  // Started elevated as another account than the one that asked: the window
  // shows kOtherAccountMessage in place of the sign-in screen, and nothing else.
  bool other_account = false;
  bool hot = false;
  bool screenshot_taken = false;
  SignInMode sign_in_mode = SignInMode::SignIn;
  Page page = Page::Dashboard;

  // A tunnel runs, or a start for one is under way.
  bool connection_exists() const {
    if (connection) return true;
    std::lock_guard lock(shared.connection_slot->mutex);
    return shared.connection_slot->starting || shared.connection_slot->started.has_value();
  }
};

}  // namespace velkar::ui
