#include <windowsx.h>

#include <algorithm>

#include "platform/windows/window_win32.hpp"

namespace velkar::win {
namespace {

constexpr COLORREF kEditText = RGB(245, 245, 249);

ShellWindow* shell_of(HWND window) { return reinterpret_cast<ShellWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

LRESULT on_create(HWND window, LPARAM lparam) {
  const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  SetTimer(window, kTickTimer, kTickMilliseconds, nullptr);
  return 0;
}

// A window destroyed before its loop runs (a failed start) must not leave a quit
// message behind for whatever loop the thread runs next.
LRESULT on_destroy(HWND window, ShellWindow& shell) {
  shell.posts->detach();
  KillTimer(window, kTickTimer);
  if (shell.live) PostQuitMessage(0);
  shell.live = false;
  return 0;
}

bool is_edit_id(int id) {
  return id >= static_cast<int>(ui::EditId::UserName) && id <= static_cast<int>(ui::EditId::BackendUrl);
}

// Focus leaving one field and entering another arrives as two notifications; a
// late loss of a field that no longer has the focus must not clear the newer one.
void on_command(ShellWindow& shell, WPARAM wparam) {
  const int id = LOWORD(wparam);
  if (!is_edit_id(id)) return;
  const auto field = static_cast<ui::EditId>(id);
  const WORD code = HIWORD(wparam);
  if (code == EN_SETFOCUS) {
    shell.focused = field;
  } else if (code == EN_KILLFOCUS && shell.focused == field) {
    shell.focused.reset();
  } else {
    return;
  }
  shell.events.focus_changed(shell.focused);
}

LRESULT on_set_cursor(HWND window, ShellWindow& shell, WPARAM wparam, LPARAM lparam) {
  if (LOWORD(lparam) != HTCLIENT) return DefWindowProcW(window, WM_SETCURSOR, wparam, lparam);
  const bool hand = shell.host && shell.host->hand_cursor();
  SetCursor(LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
  return TRUE;
}

LRESULT on_edit_colour(ShellWindow& shell, WPARAM wparam) {
  const auto dc = reinterpret_cast<HDC>(wparam);
  SetTextColor(dc, kEditText);
  SetBkColor(dc, kEditBackground);
  return reinterpret_cast<LRESULT>(shell.edit_brush);
}

// Another monitor, another scale: the system suggests the window's new outer
// rectangle; the picture and the fields follow at the new DPI.
LRESULT on_dpi_changed(HWND window, ShellWindow& shell, WPARAM wparam, LPARAM lparam) {
  const int dpi = std::max<int>(HIWORD(wparam), 96);
  const auto* suggested = reinterpret_cast<const RECT*>(lparam);
  if (suggested) {
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Without a new picture the old one stays, at the old scale: still usable.
  if (!scale_contents(window, shell, dpi)) return 0;
  if (shell.live) shell.events.dpi_changed(dpi);
  InvalidateRect(window, nullptr, FALSE);
  return 0;
}

// Sign-out and shutdown. The process may be ended as soon as WM_ENDSESSION has
// been answered, without WM_CLOSE or WM_DESTROY: the core's bounded teardown
// runs before the answer.
LRESULT on_end_session(ShellWindow& shell, WPARAM ending) {
  if (ending && shell.live) shell.events.session_ending();
  return 0;
}

// The system tells of the pointer leaving only when asked, once per entry.
void on_mouse_move(HWND window, ShellWindow& shell, LPARAM lparam) {
  if (!shell.leave_asked) {
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window, 0};
    shell.leave_asked = TrackMouseEvent(&track) != FALSE;
  }
  shell.events.mouse_moved(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
}

// Hover looks and tips end when the pointer leaves the window (or goes onto
// one of its fields), as on a move off a control.
void on_mouse_leave(ShellWindow& shell) {
  shell.leave_asked = false;
  shell.events.mouse_moved(os::kPointerGone, os::kPointerGone);
}

// Handles what needs the core; false leaves the message to the system.
bool forward_to_core(HWND window, ShellWindow& shell, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      if (wparam == kTickTimer) shell.events.tick();
      return true;
    case kRefreshMessage:
      shell.events.refresh();
      return true;
    case WM_MOUSEMOVE:
      on_mouse_move(window, shell, lparam);
      return true;
    case WM_MOUSELEAVE:
      on_mouse_leave(shell);
      return true;
    case WM_LBUTTONDOWN:
      shell.events.clicked(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return true;
    case WM_COMMAND:
      on_command(shell, wparam);
      return true;
    default:
      return false;
  }
}

}  // namespace

LRESULT CALLBACK shell_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) return on_create(window, lparam);
  ShellWindow* shell = shell_of(window);
  if (!shell) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_DESTROY:
      return on_destroy(window, *shell);
    case WM_PAINT:
      paint_window(window, *shell);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // every paint covers every pixel
    case WM_SETCURSOR:
      return on_set_cursor(window, *shell, wparam, lparam);
    case WM_CTLCOLOREDIT:
      return on_edit_colour(*shell, wparam);
    case WM_DPICHANGED:
      return on_dpi_changed(window, *shell, wparam, lparam);
    case WM_QUERYENDSESSION:
      return TRUE;  // never holds up a sign-out or shutdown
    case WM_ENDSESSION:
      return on_end_session(*shell, wparam);
    default:
      break;
  }
  if (shell->live && forward_to_core(window, *shell, message, wparam, lparam)) return 0;
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace velkar::win
