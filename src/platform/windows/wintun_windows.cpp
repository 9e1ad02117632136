// The tunnel adapter on Windows: a WinTun adapter "Velkar-Tunnel" and its packet
// session with a 2 MiB ring, through wintun.dll loaded at run time.
#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "platform/tunnel_system.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/wintun_api.hpp"

namespace velkar::win {

std::expected<std::unique_ptr<WintunLibrary>, std::string> load_wintun(const std::filesystem::path& path) {
  // A path that is not valid UTF-16 is loaded with its invalid characters replaced.
  std::string path_text = to_utf8(path.native());
  HMODULE module = LoadLibraryW(to_wide(path_text).c_str());
  if (module == nullptr) {
    DWORD error = GetLastError();
    return std::unexpected(fmt::format("LoadLibraryW failed for '{}' (Win32 error {})", path_text, error));
  }
  std::array<FARPROC, kWintunEntryPoints.size()> found{};
  for (std::size_t i = 0; i < kWintunEntryPoints.size(); ++i) {
    found[i] = GetProcAddress(module, std::string(kWintunEntryPoints[i]).c_str());
    if (found[i] == nullptr) {
      FreeLibrary(module);
      return std::unexpected(fmt::format("missing symbol '{}' in wintun.dll", kWintunEntryPoints[i]));
    }
  }
  WintunFunctions functions{};
  auto take = [&](auto& slot, std::size_t i) { slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
                                                   reinterpret_cast<void*>(found[i])); };
  take(functions.create_adapter, 0);
  take(functions.close_adapter, 1);
  take(functions.get_adapter_luid, 2);
  take(functions.start_session, 3);
  take(functions.end_session, 4);
  take(functions.get_read_wait_event, 5);
  take(functions.receive_packet, 6);
  take(functions.release_receive_packet, 7);
  take(functions.allocate_send_packet, 8);
  take(functions.send_packet, 9);
  return std::make_unique<WintunLibrary>(module, functions);
}

namespace {

class WintunSession final : public PacketSession {
 public:
  WintunSession(const WintunFunctions& wintun, WintunSessionHandle session, HANDLE read_wait)
      : wintun_(wintun), session_(session), read_wait_(read_wait) {}
  ~WintunSession() override { wintun_.end_session(session_); }

  // The packet is released to the ring before the caller works on the copy, so the
  // ring never holds packets while they are being encrypted.
  std::optional<std::size_t> receive_packet(std::span<std::uint8_t> buffer) override {
    DWORD size = 0;
    BYTE* packet = wintun_.receive_packet(session_, &size);
    if (packet == nullptr) {
      note_halt();
      return std::nullopt;
    }
    std::size_t copied = std::min<std::size_t>(size, buffer.size());
    std::memcpy(buffer.data(), packet, copied);
    wintun_.release_receive_packet(session_, packet);
    return copied;
  }

  void send_packet(std::span<const std::uint8_t> packet) override {
    if (packet.empty() || packet.size() > std::numeric_limits<DWORD>::max()) return;
    BYTE* space = wintun_.allocate_send_packet(session_, static_cast<DWORD>(packet.size()));
    if (space == nullptr) {  // ring full: the packet is lost, the connection carries on
      note_halt();
      return;
    }
    std::memcpy(space, packet.data(), packet.size());
    wintun_.send_packet(session_, space);
  }

  // Owned by the session; never closed here.
  NativeWaitHandle wait_handle() const override { return reinterpret_cast<NativeWaitHandle>(read_wait_); }

  bool halted() const override { return halted_; }

 private:
  // "No packet" and "ring full" come with other codes; this one means the
  // adapter is terminating (disabled by the user, say) and the driver has
  // closed the ring for good.
  void note_halt() {
    if (GetLastError() == ERROR_HANDLE_EOF) halted_ = true;
  }

  const WintunFunctions& wintun_;
  WintunSessionHandle session_;
  HANDLE read_wait_;
  bool halted_ = false;
};

class WintunAdapter final : public TunAdapter {
 public:
  WintunAdapter(std::unique_ptr<WintunLibrary> library, WintunAdapterHandle adapter, std::uint64_t luid)
      : library_(std::move(library)), adapter_(adapter), luid_(luid) {}
  // Closing the adapter removes it from the system; the library goes last.
  ~WintunAdapter() override { library_->functions().close_adapter(adapter_); }

  InterfaceId interface_id() const override { return luid_; }

  std::expected<std::unique_ptr<PacketSession>, std::string> start_packet_session() override {
    const WintunFunctions& wintun = library_->functions();
    WintunSessionHandle session = wintun.start_session(adapter_, kTunnelRingCapacity);
    if (session == nullptr) {
      DWORD error = GetLastError();
      return std::unexpected(fmt::format("WintunStartSession failed (Win32 error {})", error));
    }
    return std::make_unique<WintunSession>(wintun, session, wintun.get_read_wait_event(session));
  }

 private:
  std::unique_ptr<WintunLibrary> library_;
  WintunAdapterHandle adapter_;
  std::uint64_t luid_;
};

}  // namespace
}  // namespace velkar::win

namespace velkar::os {

std::expected<std::unique_ptr<TunAdapter>, std::string> open_tun_adapter(const std::filesystem::path& library) {
  auto wintun = win::load_wintun(library);
  if (!wintun) return std::unexpected(std::move(wintun.error()));
  const std::wstring name = win::to_wide(kTunnelAdapterName);
  const std::wstring type = win::to_wide(kTunnelAdapterType);
  win::WintunAdapterHandle adapter =
      (*wintun)->functions().create_adapter(name.c_str(), type.c_str(), &win::kTunnelAdapterGuid);
  if (adapter == nullptr) {
    DWORD error = GetLastError();
    return std::unexpected(fmt::format("WintunCreateAdapter failed (Win32 error {}; requires Administrator)", error));
  }
  std::uint64_t luid = 0;
  (*wintun)->functions().get_adapter_luid(adapter, &luid);
  return std::make_unique<win::WintunAdapter>(std::move(*wintun), adapter, luid);
}

}  // namespace velkar::os
