/*
 * Asks Windows for per-monitor DPI awareness, a window's DPI and a dark, rounded frame through
 * functions looked up by name at run time, so the program needs none of them in order to start.
 * The functions share no state, and what the setting calls return is dropped.
 */
#include "platform/windows/window_win32_system.hpp"

#include <algorithm>

#include "platform/windows/window_win32_handles.hpp"

namespace velkar::win {
namespace {

template <typename Function>
Function user32_function(const char* name) {
  // Finds user32 only if the process has already loaded it and takes no reference, so there is
  // nothing to free.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmWindowCornerPreference = 33;
constexpr DWORD kDwmCornerRound = 2;

}  // namespace

void request_per_monitor_dpi() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set = user32_function<SetContext>("SetProcessDpiAwarenessContext")) {
    set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
}

int window_dpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  auto get = user32_function<GetDpi>("GetDpiForWindow");
  const int dpi = get ? static_cast<int>(get(window)) : 0;
  // Zero, from a missing or failed call, becomes 96; 144 passes unchanged.
  return std::max(dpi, 96);
}

void request_dark_round_frame(HWND window) {
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  UniqueModule dwmapi(LoadLibraryW(L"dwmapi.dll"));
  if (!dwmapi) return;
  auto set =
      reinterpret_cast<SetAttribute>(reinterpret_cast<void*>(GetProcAddress(dwmapi.get(), "DwmSetWindowAttribute")));
  if (!set) return;
  const BOOL dark = TRUE;
  set(window, kDwmUseImmersiveDarkMode, &dark, sizeof dark);
  const DWORD corner = kDwmCornerRound;
  set(window, kDwmWindowCornerPreference, &corner, sizeof corner);
}

}  // namespace velkar::win
