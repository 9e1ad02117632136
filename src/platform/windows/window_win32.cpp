#include "platform/windows/window_win32.hpp"

#include <objbase.h>

#include <algorithm>
#include <utility>

#include "platform/windows/wide_text.hpp"
#include "platform/windows/window_win32_layout.hpp"
#include "platform/windows/window_win32_system.hpp"

namespace velkar::os {
namespace {

using win::ShellWindow;

constexpr wchar_t kClassName[] = L"TkzCommercialWindowV4";
constexpr DWORD kWindowStyle = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;

WNDCLASSW shell_class(HINSTANCE instance) {
  WNDCLASSW wc{};
  wc.style = CS_VREDRAW | CS_HREDRAW | CS_DROPSHADOW;
  wc.lpfnWndProc = win::shell_window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  return wc;
}

win::UniqueWindow create_shell_window(const WindowShellConfig& config, HINSTANCE instance, ShellWindow& shell) {
  const win::WindowPlacement at = win::initial_placement(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                                         config.logical_width, config.logical_height);
  const std::wstring title = win::to_wide(config.title);
  return win::UniqueWindow(CreateWindowExW(0, kClassName, title.c_str(), kWindowStyle, at.x, at.y, at.width, at.height,
                                           nullptr, nullptr, instance, &shell));
}

// Later DPI changes take the size the system suggests (WM_DPICHANGED).
void fit_to_dpi(HWND window, const WindowShellConfig& config, int dpi) {
  const win::WindowPlacement at = win::scaled_placement(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                                        config.logical_width, config.logical_height, dpi);
  SetWindowPos(window, nullptr, at.x, at.y, at.width, at.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Tab and Enter would otherwise reach the focused field, which ignores one and
// beeps at the other; on the sign-in form they move the focus and submit.
bool take_form_key(const MSG& msg, ShellWindow& shell) {
  if (msg.message != WM_KEYDOWN || (msg.wParam != VK_TAB && msg.wParam != VK_RETURN)) return false;
  if (!shell.live || !shell.host->any_edit_shown()) return false;
  shell.events.key(msg.wParam == VK_TAB ? ShellKey::Tab : ShellKey::Enter);
  return true;
}

void run_message_loop(ShellWindow& shell) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (take_form_key(msg, shell)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// ShellExecuteW may hand a URL to a COM component (a browser's URL handler),
// which needs COM on the calling thread, apartment-threaded: the window's.
class ComApartment {
 public:
  ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComApartment() {
    if (initialised_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};

// Everything the window owns, in the order it is made, so that it goes in the
// reverse order: the window before the font and brush its fields use.
struct ShellParts {
  ShellParts(WindowEvents& events, HINSTANCE instance)
      : registration(shell_class(instance)),
        edit_brush(CreateSolidBrush(win::kEditBackground)),
        shell{.events = events, .posts = std::make_shared<win::PostTarget>(), .edit_brush = edit_brush.get()} {}

  ComApartment com;
  win::ClassRegistration registration;
  win::UniqueBrush edit_brush;
  ShellWindow shell;
  win::UniqueWindow window;
};

// The window at its DPI with its picture and its fields, not yet shown.
std::expected<int, std::string> build_window(ShellParts& parts, const WindowShellConfig& config, HINSTANCE instance) {
  parts.window = create_shell_window(config, instance, parts.shell);
  if (!parts.window) return std::unexpected("CreateWindowExW failed");
  HWND hwnd = parts.window.get();
  parts.shell.posts->attach(hwnd);
  const int dpi = win::window_dpi(hwnd);
  fit_to_dpi(hwnd, config, dpi);
  parts.shell.edit_font = win::create_edit_font(dpi);
  parts.shell.dpi = dpi;
  if (!win::create_edit_fields(hwnd, dpi, parts.shell.edit_font.get())) return std::unexpected("CreateWindowExW failed");
  if (auto scaled = win::scale_contents(hwnd, parts.shell, dpi); !scaled) return std::unexpected(scaled.error());
  parts.shell.host.emplace(hwnd);
  return dpi;
}

}  // namespace

std::expected<void, std::string> run_window_shell(const WindowShellConfig& config, WindowEvents& events,
                                                  const std::function<void(WindowPosts)>& posts) {
  win::request_per_monitor_dpi();
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  ShellParts parts(events, instance);
  const auto dpi = build_window(parts, config, instance);
  if (!dpi) return std::unexpected(dpi.error());
  HWND hwnd = parts.window.get();

  if (posts) posts(win::make_window_posts(parts.shell.posts));
  parts.shell.live = true;
  events.started(*parts.shell.host, *dpi);
  win::request_dark_round_frame(hwnd);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  run_message_loop(parts.shell);

  // A teardown that takes a while (the tunnel) must not look like a hung window.
  if (IsWindow(hwnd)) ShowWindow(hwnd, SW_HIDE);
  parts.shell.live = false;
  events.closing();
  return {};
}

}  // namespace velkar::os

namespace velkar::win {

std::expected<void, std::string> scale_contents(HWND window, ShellWindow& shell, int dpi) {
  RECT client{};
  GetClientRect(window, &client);
  auto surface = os::create_canvas_surface(std::max<int>(client.right, 1), std::max<int>(client.bottom, 1), dpi);
  if (!surface) return std::unexpected("window picture: " + surface.error());
  shell.surface = std::move(*surface);
  if (dpi != shell.dpi || !shell.edit_font) {
    UniqueFont font = create_edit_font(dpi);
    place_edit_fields(window, dpi, font.get());
    shell.edit_font = std::move(font);  // the fields let go of the old one above
  } else {
    place_edit_fields(window, dpi, shell.edit_font.get());
  }
  shell.dpi = dpi;
  return {};
}

}  // namespace velkar::win
