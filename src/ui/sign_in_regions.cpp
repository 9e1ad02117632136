/*
 * Builds the sign-in screen's click table for the current mode and settings, in the same logical
 * coordinates the painter uses. Regions for optional controls are added only under their
 * condition, so a click there otherwise falls through. Clicks that match no region are left to the
 * drag test.
 */
#include "ui/sign_in_form.hpp"
#include "ui/sign_in_screen.hpp"

namespace velkar::ui {

std::vector<HitRegion<SignInAction>> sign_in_regions(const WindowState& state) {
  using A = SignInAction;
  std::vector<HitRegion<SignInAction>> regions = {
      {{368, 56, 502, 92}, A::ModeSignIn},      {{504, 56, 638, 92}, A::ModeRegister},
      {{640, 56, 772, 92}, A::ModeRedeem},      {{368, 184, 772, 224}, A::FocusUserName},
      {{368, 262, 772, 302}, A::FocusSecret},
  };
  if (state.sign_in_mode == SignInMode::SignIn) regions.push_back({{368, 316, 565, 342}, A::ToggleRememberMe});
  if (demo_link_shown(state)) regions.push_back({{580, 316, 772, 342}, A::FillDemoAccount});
  if (state.sign_in_mode == SignInMode::Register) regions.push_back({{368, 340, 772, 380}, A::FocusInvite});
  // The URL field's frame: without it a click there would move the window.
  if (state.url_panel_shown) regions.push_back({{30, 444, 290, 478}, A::FocusBackendUrl});
  regions.push_back({kSubmitButton, A::Submit});
  regions.push_back({{368, 474, 590, 500}, A::OpenPortal});
  regions.push_back({{214, 488, 302, 514}, A::ToggleUrlPanel});
  if (state.config_file) regions.push_back({{624, 474, 772, 500}, A::OfflineMode});
  return regions;
}

// The left column up to the dividing line at 320, and the strip above the tab bar, which starts at
// 54.
bool sign_in_drag_spot(LogicalPoint p) { return p.x < 320 || p.y < 49; }

}  // namespace velkar::ui
