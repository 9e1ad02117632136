#pragma once
// Control of the stand-in IP Helper library (fake_iphlpapi/) from a test: its
// scripted results, its call log and the routes it holds.
#include <windows.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tunnel/tun_adapter.hpp"

namespace velkar::test {

// A file beside the test executable, where the build puts the stand-in libraries.
inline std::wstring beside_test(const wchar_t* file) {
  std::array<wchar_t, MAX_PATH> buffer{};
  // A null module means the running executable, so the result does not depend on the current
  // directory.
  GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return (std::filesystem::path(buffer.data()).parent_path() / file).wstring();
}

inline constexpr InterfaceId kTunnelLuid = 0xAB00000000001234;
inline constexpr InterfaceId kUplinkLuid = 0x0600000000000042;
inline constexpr std::uint32_t kUplinkGateway = 0xC0000201;  // 192.0.2.1, the best route's next hop

// Win32 error codes, where 0 is success: a test names only the calls it wants to fail.
struct Results {
  DWORD address = 0, get_interface = 0, set_interface = 0, create_route = 0, best_route = 0;
};

class FakeIpHelper {
 public:
  // Loads from path_, which must therefore stay declared before module_, as members are
  // initialised in that order.
  explicit FakeIpHelper(const wchar_t* dll) : path_(beside_test(dll)), module_(LoadLibraryW(path_.c_str())) {}
  ~FakeIpHelper() {
    if (module_) FreeLibrary(module_);
  }
  // A copy would free the same library reference a second time.
  FakeIpHelper(const FakeIpHelper&) = delete;
  FakeIpHelper& operator=(const FakeIpHelper&) = delete;
  bool loaded() const { return module_ != nullptr; }
  const std::wstring& path() const { return path_; }

  // Also empties the library's route table.
  void reset(const Results& r = {}) {
    using Reset = void(DWORD, DWORD, DWORD, DWORD, DWORD, ULONG64, DWORD);
    // The arguments are positional and nearly all of one type, so a swapped pair would still
    // compile.
    function<Reset>("FakeIpHelperReset")(r.address, r.get_interface, r.set_interface, r.create_route, r.best_route,
                                         kUplinkLuid, kUplinkGateway);
  }
  std::string calls() {
    // The library fills the buffer and returns the length used, to which the string is then cut.
    std::string out(8192, '\0');
    out.resize(function<DWORD(char*, DWORD)>("FakeIpHelperCallLog")(out.data(), static_cast<DWORD>(out.size())));
    return out;
  }
  void interface_appears_after(DWORD misses) {
    function<void(DWORD)>("FakeIpHelperInterfaceAppearsAfter")(misses);
  }
  bool deleted_newest_first() { return function<BOOL()>("FakeIpHelperDeletedNewestFirst")() != FALSE; }
  // Host-order addresses.
  void add_route(InterfaceId luid, std::uint32_t destination, BYTE prefix, std::uint32_t next_hop, DWORD metric) {
    function<void(ULONG64, DWORD, BYTE, DWORD, DWORD)>("FakeIpHelperAddRoute")(luid, destination, prefix, next_hop,
                                                                              metric);
  }
  bool has_route(InterfaceId luid, std::uint32_t destination, BYTE prefix, std::uint32_t next_hop, DWORD metric) {
    return function<BOOL(ULONG64, DWORD, BYTE, DWORD, DWORD)>("FakeIpHelperHasRoute")(luid, destination, prefix,
                                                                                     next_hop, metric) != FALSE;
  }
  DWORD route_count() { return function<DWORD()>("FakeIpHelperRouteCount")(); }

 private:
  template <typename Signature>
  Signature* function(const char* name) {
    // The signature is not checked against the export, so it must match exactly. Callers invoke
    // the result at once, so the library must be loaded and export the name. The step through
    // void* avoids the compiler's warning about casts between function types.
    return reinterpret_cast<Signature*>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  std::wstring path_;
  HMODULE module_;
};

}  // namespace velkar::test
