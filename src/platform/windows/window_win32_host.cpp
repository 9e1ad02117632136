/*
 * Creates and places the sign-in form's EDIT controls and carries out the controller's requests on
 * them and on the window. Each field's EditId doubles as its child-window id, so no field handle
 * is stored: every access looks the control up again with GetDlgItem. The free functions serve
 * start-up and DPI changes, while the host's methods work on the fields already made.
 */
#include "platform/windows/window_win32_host.hpp"

#include <shellapi.h>

#include "platform/os.hpp"
#include "platform/windows/gdi_text.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/window_win32_layout.hpp"

namespace velkar::win {
namespace {

constexpr wchar_t kMaskChar = L'\u2022';

// ShellExecuteW answers a small number for failure, a larger one for success.
constexpr INT_PTR kShellExecuteFailureLimit = 32;

}  // namespace

UniqueFont create_edit_font(int dpi) {
  const ui::WindowFont& body = ui::window_font(ui::FontId::Body13);
  return UniqueFont(create_ui_font(to_wide(body.face), ui::font_pixel_height(ui::FontId::Body13, dpi), body.weight));
}

// The style has no WS_VISIBLE, so a field stays hidden until show_edit. After a false return, the
// fields already made remain children of the window and are destroyed with it.
bool create_edit_fields(HWND window, int dpi, HFONT font) {
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
  for (ui::EditId id : kEditIds) {
    const ui::RectI r = edit_control_rect(id, dpi);
    HWND field =
        CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL, r.left, r.top, r.right - r.left,
                        r.bottom - r.top, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (!field) return false;
    SendMessageW(field, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  return true;
}

// WM_SETFONT does not hand over ownership of the font, so the caller must keep the previous one
// alive until every field has been given the new one here.
void place_edit_fields(HWND window, int dpi, HFONT font) {
  for (ui::EditId id : kEditIds) {
    HWND field = GetDlgItem(window, static_cast<int>(id));
    const ui::RectI r = edit_control_rect(id, dpi);
    SetWindowPos(field, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(field, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
}

HWND Win32WindowHost::edit(ui::EditId id) const { return GetDlgItem(window_, static_cast<int>(id)); }

// IsWindowVisible also looks at the parent, so while the main window is hidden no field counts as
// shown.
bool Win32WindowHost::any_edit_shown() const {
  for (ui::EditId id : kEditIds) {
    if (IsWindowVisible(edit(id))) return true;
  }
  return false;
}

std::string Win32WindowHost::edit_text(ui::EditId id) const {
  HWND field = edit(id);
  // The extra character is room for the terminator: "abc" gives a length of 3 and a buffer of 4,
  // and GetWindowTextW returns 3, which the resize keeps. An empty field ends as an empty string.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
  return to_utf8(text);
}

void Win32WindowHost::set_edit_text(ui::EditId id, std::string_view text) {
  SetWindowTextW(edit(id), to_wide(text).c_str());
}

void Win32WindowHost::show_edit(ui::EditId id, bool shown) { ShowWindow(edit(id), shown ? SW_SHOW : SW_HIDE); }

void Win32WindowHost::focus_edit(ui::EditId id) { SetFocus(edit(id)); }

void Win32WindowHost::set_edit_masked(ui::EditId id, bool masked) {
  HWND field = edit(id);
  // A mask character of 0 makes the control show the plain text again.
  SendMessageW(field, EM_SETPASSWORDCHAR, masked ? kMaskChar : 0, 0);
  // The control keeps its old picture until asked to repaint.
  InvalidateRect(field, nullptr, TRUE);
}

void Win32WindowHost::invalidate() { InvalidateRect(window_, nullptr, FALSE); }

// Posted rather than sent, so an event handler that calls this finishes before the window is
// destroyed.
void Win32WindowHost::close() { PostMessageW(window_, WM_CLOSE, 0, 0); }

void Win32WindowHost::minimise() { ShowWindow(window_, SW_MINIMIZE); }

void Win32WindowHost::start_drag() {
  // The system's own move loop takes over as if the press were on a caption.
  ReleaseCapture();
  // Returns only when the drag ends; until then the system's loop dispatches messages, so
  // shell_window_proc can be entered again from inside this call.
  SendMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

bool Win32WindowHost::open_url(std::string_view url) {
  const std::wstring target = to_wide(url);
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > kShellExecuteFailureLimit;
}

bool Win32WindowHost::relaunch_elevated() {
  const auto exe = os::executable_path();
  if (!exe) return false;
  const std::wstring file = exe->wstring();
  const std::wstring dir = exe->parent_path().wstring();
  // The elevated copy compares its own account with ours (see kAskedByOption).
  const auto user = os::current_user_id();
  const std::wstring parameters = user ? to_wide(std::string(os::kAskedByOption) + " " + *user) : std::wstring();
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"runas", file.c_str(),
                                                              parameters.empty() ? nullptr : parameters.c_str(),
                                                              dir.empty() ? nullptr : dir.c_str(), SW_SHOWNORMAL));
  // True means the elevated copy was started, not that this one ends: closing is left to the
  // caller. A declined elevation prompt gives false.
  return result > kShellExecuteFailureLimit;
}

}  // namespace velkar::win
