// Wine on an X server without a window manager waits two seconds for the
// manager's answer each time it hides or destroys a managed window, and these
// tests open about twenty windows. Under Wine, this binary alone asks for
// unmanaged windows; the setting is read when the first window is made.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class UnmanagedWindowsUnderWine : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!under_wine()) return;
    constexpr wchar_t kValue[] = L"N";
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\window_shell_tests.exe\\X11 Driver", L"Managed",
                    REG_SZ, kValue, sizeof kValue);
  }
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new UnmanagedWindowsUnderWine);

}  // namespace
