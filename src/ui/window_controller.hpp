#pragma once
// The window's logic, whatever system draws it: the shell turns its events into
// these calls, and the controller answers through the WindowHost and by painting
// on a Canvas.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "ui/canvas.hpp"
#include "ui/hit_region.hpp"
#include "ui/kit.hpp"
#include "ui/sign_in_form.hpp"
#include "ui/window_state.hpp"

namespace velkar::ui {

// Everything the controller starts that runs elsewhere or touches the system.
// The program wires in the real workers; tests record the calls.
struct WindowWorkers {
  std::function<void(SignInRequest, const WindowState&)> sign_in;
  std::function<void(const WindowState&)> health_check;
  std::function<void(const WindowState&)> account_refresh;
  std::function<void(const WindowState&)> node_refresh;
  std::function<void(const WindowState&)> logout;
  std::function<std::expected<void, std::string>(const ClientConfig&)> save_settings;
  std::function<std::chrono::steady_clock::time_point()> now;
  // The pages shown once signed in (the sign-in screen is the controller's own).
  std::function<void(Canvas&, const WindowState&)> paint_pages;
};

enum class Key : std::uint8_t { Tab, Enter };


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
  // The window has closed: stop what runs for it (the tunnel included).
  void tear_down();

  // Part of the state model, also used by the pages.
  void refresh_from_workers();
  void reap_connection();
  void select_region(const std::string& code);
  void select_node(const std::string& id);

 private:
  bool clickable(LogicalPoint p) const;
  bool has_hover_look(LogicalPoint p) const;
  void sign_in_click(LogicalPoint p);
  void focus(EditId id);
  void save_settings();
  void stop_connection();
  void expire_session();
  void take_sign_in_outcome(SignInOutcome outcome);
  void start_account_refresh();
  void enter_offline_mode();
  SignInFormDeps form_deps() const;

  WindowState& state_;
  WindowHost& host_;
  WindowWorkers workers_;
};

}  // namespace velkar::ui
