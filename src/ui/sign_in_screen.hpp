#pragma once
// The sign-in screen: its click table and its painter.
#include <chrono>
#include <optional>
#include <vector>

#include "ui/canvas.hpp"
#include "ui/hit_region.hpp"
#include "ui/text_fit.hpp"
#include "ui/window_state.hpp"

namespace velkar::ui {

enum class SignInAction : std::uint8_t {
  ModeSignIn,
  ModeRegister,
  ModeRedeem,
  FocusUserName,
  FocusSecret,
  ToggleRememberMe,
  FillDemoAccount,
  FocusInvite,
  FocusBackendUrl,
  Submit,
  OpenPortal,
  ToggleUrlPanel,
  OfflineMode,
};

// The regions live for the current mode and settings, in the order they are tested.
std::vector<HitRegion<SignInAction>> sign_in_regions(const WindowState& state);

// Elements that change their look under the pointer.
inline constexpr HitRect kSubmitButton{368, 412, 772, 456};

// Clicks that match nothing move the window from here.
bool sign_in_drag_spot(LogicalPoint p);

struct SignInView {
  std::string message;
  bool busy = false;
  std::optional<std::chrono::steady_clock::time_point> retry_deadline;
  ServerStatus server_status = ServerStatus::Unknown;
  std::chrono::steady_clock::time_point now;
};

// A copy of what the painter reads from the shared records, one lock at a time.
SignInView sign_in_view(const WindowState& state, std::chrono::steady_clock::time_point now);

// With a TextFit, single-line texts that do not fit their box are noted in it.
void paint_sign_in_screen(Canvas& canvas, const WindowState& state, const WindowHost& host, const SignInView& view,
                          TextFit* fit = nullptr);

}  // namespace velkar::ui
