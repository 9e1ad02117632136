#pragma once
// The window's logic, whatever system draws it: the shell turns its events into
// these calls, and the controller answers through the WindowHost and by painting
// on a Canvas.
#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/backend_session.hpp"
#include "ui/canvas.hpp"
#include "ui/connection_jobs.hpp"
#include "ui/hit_region.hpp"
#include "ui/kit.hpp"
#include "ui/pages/page_action.hpp"
#include "ui/pages/page_view.hpp"
#include "ui/sign_in_form.hpp"
#include "ui/text_fit.hpp"
#include "ui/window_state.hpp"

namespace velkar::ui {

// Everything the controller starts that runs elsewhere or touches the system.
// The program wires in the real workers; tests record the calls.
struct WindowWorkers {
  std::function<void(SignInRequest, const WindowState&)> sign_in;
  std::function<void(const WindowState&)> health_check;
  // The callback (may be empty) runs on the worker once the refresh succeeded.
  std::function<void(const WindowState&, std::function<void()> on_success)> account_refresh;
  std::function<void(const WindowState&)> node_refresh;
  // Called from a connection job (after the tunnel ended its billed session
  // with this token), so any thread.
  std::function<void(std::string base_url, std::string token)> logout;
  std::function<void(const WindowState&, std::string pack_id)> topup_order;
  std::function<std::expected<void, std::string>(const ClientConfig&)> save_settings;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<float()> working_set_mib;

  // Connecting: where starts and stops run, the backend's session opener and
  // the tunnel (both called on the jobs' threads), and the driver check.
  std::shared_ptr<ConnectionJobs> connection_jobs;
  std::function<std::expected<OpenedSession, SessionOpenFailure>(std::string base_url, std::string token,
                                                                 SessionOpenRequest request)>
      open_session;
  std::function<TunnelHandle(TunnelStartRequest request)> start_tunnel;
  std::function<bool(const std::filesystem::path&)> path_exists;
  // Reads an offline .conf, resolving its endpoint (it may wait for the
  // system's resolver, so it runs as a connection job); empty: parse_wg_config_file.
  std::function<std::expected<WgConfig, std::string>(const std::filesystem::path&)> read_offline_config;
  // Any thread: asks the window to run on_refresh.
  std::function<void()> post_refresh;
};

enum class Key : std::uint8_t { Tab, Enter };


inline constexpr std::string_view kDisconnectedMessage = "ตัดการเชื่อมต่อแล้ว เส้นทางอินเทอร์เน็ตกลับเป็นปกติ";
inline constexpr std::string_view kElevationRefusedMessage =
    "กรุณากดอนุญาตสิทธิ์ Admin (UAC) เพื่อให้โปรแกรมเปิดอุโมงค์เกมได้";
inline constexpr std::string_view kDriverMissingMessage = "ไม่พบไฟล์ไดรเวอร์ WinTun ข้างโปรแกรม กรุณาติดตั้งใหม่";
inline constexpr std::string_view kNoBackendMessage = "ยังไม่เชื่อมต่อเซิร์ฟเวอร์ Velkar กรุณาตรวจสอบอินเทอร์เน็ต";
inline constexpr std::string_view kConfigReadFailedTemplate = "อ่านไฟล์เชื่อมต่อไม่สำเร็จ: {}";
inline constexpr std::string_view kSignedOutMessage = "ออกจากระบบแล้ว";
inline constexpr std::string_view kCheckBalanceNotice = "อัปเดตยอดเครดิตล่าสุดจากเซิร์ฟเวอร์แล้ว";
inline constexpr std::string_view kSignInForOrderError = "กรุณาเข้าสู่ระบบบัญชี Velkar ก่อนสร้าง QR PromptPay";

// A change to the connection status, made under its lock.
using StatusEdit = std::function<void(TunnelStatus&)>;

// The top-up page's packs, by card.
inline constexpr std::array<std::string_view, 3> kPackIds = {"starter_30h", "gamer_80h", "pro_160h"};

inline constexpr std::string_view kSessionExpiredMessage =
    "เซสชันหมดอายุหรือถูกออกจากระบบจากเครื่องอื่น กรุณาเข้าสู่ระบบใหม่";

// The built-in profile's EU probe address: the ping monitor always has a target.
inline constexpr std::uint32_t kFallbackPingTarget = 0xB26B0F27;  // 178.107.15.39

// The address the ping monitor starts with: the probe address of the preferred
// region, else of "eu", else the built-in profile's EU probe address.
std::uint32_t initial_ping_target(const GameProfile& profile, const ClientConfig& config);

class WindowController {
 public:
  WindowController(WindowState& state, WindowHost& host, WindowWorkers workers);

  // Once the window and its fields exist.
  void start();
  void on_mouse_move(LogicalPoint p);
  void on_click(LogicalPoint p);
  void on_key(Key key);
  void on_focus_changed(std::optional<EditId> focused);
  void on_tick();
  void on_refresh();
  void paint(Canvas& canvas);
  // A press at p that hits nothing clickable moves the window.
  bool drags_window(LogicalPoint p) const;
  // The user's session is ending: the same stop as tear_down, but waited for
  // at most `limit`, after which the system may end the process. True when the
  // tunnel had ended (routes restored, billed session stopped) in time.
  bool end_session(std::chrono::milliseconds limit);
  // The window has closed: stop what runs for it (the tunnel included).
  void tear_down();

  // Part of the state model, also used by the pages.
  void refresh_from_workers();
  void reap_connection();
  void select_region(const std::string& code);
  void select_node(const std::string& id);

  // The signed-in pages' actions.
  void toggle_connection();
  void start_account_refresh(std::function<void()> on_success = {});
  void sign_out();
  void order_pack(std::string_view pack_id);
  void refresh_nodes();
  void check_balance();

 private:
  // What lies under the pointer on the current screen.
  struct PointerTargets {
    std::vector<HitRect> clickable_rects;  // the click tables and the caption boxes
    std::vector<HitRect> hover_rects;      // elements with a hover look
    bool clickable(LogicalPoint p) const;
    bool hover_look(LogicalPoint p) const;
  };
  PointerTargets pointer_targets() const;
  void sign_in_click(LogicalPoint p);
  void focus(EditId id);
  void save_settings();
  void page_click(LogicalPoint p);
  void perform(PageAction action, const PageView& view);
  // The working set is read from the system, so only a paint that shows it asks.
  PageView view(bool with_working_set) const;
  void relaunch_elevated();
  void clear_account_records();

  // Connecting and disconnecting (window_controller_connection.cpp).
  void adopt_started_connection();
  void stop_connection(StatusEdit shown = {});
  std::optional<RelayNodeInfo> chosen_node() const;
  void start_connection(std::optional<RelayNodeInfo> node, std::optional<std::filesystem::path> offline_file);
  void start_offline_connection();
  void post_connection_job(std::function<void()> job);

  void expire_session();
  void take_sign_in_outcome(SignInOutcome outcome);
  void enter_offline_mode();
  SignInFormDeps form_deps() const;

  WindowState& state_;
  WindowHost& host_;
  WindowWorkers workers_;
  TextFit text_fit_;
};

}  // namespace velkar::ui
