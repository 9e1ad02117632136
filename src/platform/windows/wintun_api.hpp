#pragma once
// wintun.dll as the program uses it: loaded at run time from a path the caller
// chooses, ten entry points resolved in a fixed order (which also decides which
// missing one is reported).
#include <windows.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velkar::win {

using WintunAdapterHandle = void*;
using WintunSessionHandle = void*;

// The adapter's identity, the same on every connect: Windows then keeps one
// network (and one network profile) for it instead of a new unidentified
// network each time. {25DEFFA9-6B3B-4563-B3C1-5C740DEC834B}
inline constexpr GUID kTunnelAdapterGuid = {0x25deffa9, 0x6b3b, 0x4563, {0xb3, 0xc1, 0x5c, 0x74, 0x0d, 0xec, 0x83, 0x4b}};

inline constexpr std::array<std::string_view, 10> kWintunEntryPoints = {
    "WintunCreateAdapter",     "WintunCloseAdapter",  "WintunGetAdapterLUID",       "WintunStartSession",
    "WintunEndSession",        "WintunGetReadWaitEvent", "WintunReceivePacket",     "WintunReleaseReceivePacket",
    "WintunAllocateSendPacket", "WintunSendPacket"};

struct WintunFunctions {
  WintunAdapterHandle(WINAPI* create_adapter)(const wchar_t* name, const wchar_t* tunnel_type, const GUID* guid);
  void(WINAPI* close_adapter)(WintunAdapterHandle adapter);
  void(WINAPI* get_adapter_luid)(WintunAdapterHandle adapter, std::uint64_t* luid);
  WintunSessionHandle(WINAPI* start_session)(WintunAdapterHandle adapter, DWORD capacity);
  void(WINAPI* end_session)(WintunSessionHandle session);
  HANDLE(WINAPI* get_read_wait_event)(WintunSessionHandle session);
  BYTE*(WINAPI* receive_packet)(WintunSessionHandle session, DWORD* size);
  void(WINAPI* release_receive_packet)(WintunSessionHandle session, const BYTE* packet);
  BYTE*(WINAPI* allocate_send_packet)(WintunSessionHandle session, DWORD size);
  void(WINAPI* send_packet)(WintunSessionHandle session, const BYTE* packet);
};

// The loaded library; FreeLibrary when destroyed.
class WintunLibrary {
 public:
  WintunLibrary(HMODULE module, const WintunFunctions& functions) : module_(module), functions_(functions) {}
  ~WintunLibrary() { FreeLibrary(module_); }
  WintunLibrary(const WintunLibrary&) = delete;
  WintunLibrary& operator=(const WintunLibrary&) = delete;

  const WintunFunctions& functions() const { return functions_; }

 private:
  HMODULE module_;
  WintunFunctions functions_;
};

// "LoadLibraryW failed for '{}' (Win32 error {})" or "missing symbol '{}' in wintun.dll".
std::expected<std::unique_ptr<WintunLibrary>, std::string> load_wintun(const std::filesystem::path& path);

}  // namespace velkar::win
