#pragma once
// The Win32 window as the controller sees it: the four edit fields are the
// system's EDIT controls, children of the window with the fields' ids.
#include <windows.h>

#include <array>

#include "platform/windows/window_win32_handles.hpp"
#include "ui/window_host.hpp"

namespace velkar::win {

inline constexpr std::array<ui::EditId, 4> kEditIds = {ui::EditId::UserName, ui::EditId::Secret, ui::EditId::Invite,
                                                       ui::EditId::BackendUrl};

// The body13 font at the window's DPI, which the fields use.
UniqueFont create_edit_font(int dpi);

// The four fields, hidden, placed in their frames; false when one could not be made.
bool create_edit_fields(HWND window, int dpi, HFONT font);

// The fields moved into their frames at a new DPI, with the font for it.
void place_edit_fields(HWND window, int dpi, HFONT font);

class Win32WindowHost final : public ui::WindowHost {
 public:
  explicit Win32WindowHost(HWND window) : window_(window) {}

  bool hand_cursor() const { return hand_; }
  bool any_edit_shown() const;

  std::string edit_text(ui::EditId id) const override;
  void set_edit_text(ui::EditId id, std::string_view text) override;
  void show_edit(ui::EditId id, bool shown) override;
  void focus_edit(ui::EditId id) override;
  void set_edit_masked(ui::EditId id, bool masked) override;
  void invalidate() override;
  void close() override;
  void minimise() override;
  void start_drag() override;
  void set_hand_cursor(bool hand) override { hand_ = hand; }
  bool open_url(std::string_view url) override;
  bool relaunch_elevated() override;

 private:
  HWND edit(ui::EditId id) const;

  HWND window_;
  bool hand_ = false;
};

}  // namespace velkar::win
