#pragma once
// The virtual layer-3 adapter the tunnel reads the game's packets from and injects
// decrypted packets into: WinTun on Windows, a TUN interface on Linux.
//
// Lifetime, newest first: the PacketSession must be destroyed before the TunAdapter
// that started it (the adapter's destructor closes the adapter and then releases
// the driver library). Only the tunnel thread calls into either object.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velkar {

inline constexpr std::string_view kTunnelAdapterName = "Velkar-Tunnel";
inline constexpr std::string_view kTunnelAdapterType = "Velkar";
inline constexpr std::uint32_t kTunnelRingCapacity = 0x200000;

// The interface as the route table knows it: the LUID on Windows, the interface
// index on Linux.
using InterfaceId = std::uint64_t;

// What a waiter blocks on until packets are waiting: the WinTun read-wait event
// HANDLE (auto-reset, owned by the session; drain until receive_packet gives
// nothing before waiting) or the TUN file descriptor (level-triggered readiness).
using NativeWaitHandle = std::intptr_t;  // same type as NativeHandle of the data path

class PacketSession {
 public:
  virtual ~PacketSession() = default;  // ends the session
  PacketSession() = default;
  PacketSession(const PacketSession&) = delete;
  PacketSession& operator=(const PacketSession&) = delete;

  // One packet copied into the buffer (cut to the buffer's length), its ring space
  // released at once; nothing when no packet is waiting or on any failure.
  virtual std::optional<std::size_t> receive_packet(std::span<std::uint8_t> buffer) = 0;
  // An empty packet is not sent; a packet that does not fit is dropped silently.
  virtual void send_packet(std::span<const std::uint8_t> packet) = 0;
  virtual NativeWaitHandle wait_handle() const = 0;
  // The adapter is going away for good (on Windows: disabled, or its driver is
  // stopping) and this session will never move a packet again.
  virtual bool halted() const { return false; }
};

class TunAdapter {
 public:
  virtual ~TunAdapter() = default;  // closes the adapter, then unloads the library
  TunAdapter() = default;
  TunAdapter(const TunAdapter&) = delete;
  TunAdapter& operator=(const TunAdapter&) = delete;

  virtual InterfaceId interface_id() const = 0;
  // Failure text: "WintunStartSession failed (Win32 error {})" on Windows.
  virtual std::expected<std::unique_ptr<PacketSession>, std::string> start_packet_session() = 0;
};

// Loads the driver library at the given path (Windows: wintun.dll; Linux ignores
// the path and opens /dev/net/tun) and creates the adapter "Velkar-Tunnel".
// Failure texts are those of the loading and adapter-creation steps.
using TunAdapterFactory =
    std::function<std::expected<std::unique_ptr<TunAdapter>, std::string>(const std::filesystem::path& library)>;

}  // namespace velkar
