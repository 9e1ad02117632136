#pragma once
// Owners for the window's system objects, so that every start-up step that fails
// half-way releases what the earlier steps made, newest first.
#include <windows.h>

#include <memory>
#include <type_traits>

namespace velkar::win {

struct GdiObjectDeleter {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
template <typename Handle>
using UniqueGdiObject = std::unique_ptr<std::remove_pointer_t<Handle>, GdiObjectDeleter>;
using UniqueFont = UniqueGdiObject<HFONT>;
using UniqueBrush = UniqueGdiObject<HBRUSH>;

// A window that is still there when its owner goes; one already destroyed
// through WM_CLOSE is left alone.
struct WindowDeleter {
  void operator()(HWND window) const {
    if (IsWindow(window)) DestroyWindow(window);
  }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter>;

struct ModuleDeleter {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleDeleter>;

// A registered window class, unregistered when it goes, so that the next window
// of the same process registers it afresh.
class ClassRegistration {
 public:
  ClassRegistration(const WNDCLASSW& window_class)
      : name_(window_class.lpszClassName),
        instance_(window_class.hInstance),
        registered_(RegisterClassW(&window_class) != 0) {}
  ~ClassRegistration() {
    if (registered_) UnregisterClassW(name_, instance_);
  }
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;

 private:
  const wchar_t* name_;
  HINSTANCE instance_;
  bool registered_;
};

}  // namespace velkar::win
