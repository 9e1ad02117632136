// The tunnel adapter on Linux: a TUN interface "Velkar-Tunnel" (IPv4 packets
// without a packet-information header) on a non-blocking descriptor. Closing the
// descriptor removes the interface and every route through it.
#include <fcntl.h>
#include <net/if.h>  // before <linux/if*.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/tunnel_system.hpp"

namespace velkar::os {
namespace {

class TunSession final : public PacketSession {
 public:
  explicit TunSession(int fd) : fd_(fd) {}

  std::optional<std::size_t> receive_packet(std::span<std::uint8_t> buffer) override {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n <= 0) return std::nullopt;
    // The kernel reports a packet's whole length even when it had to cut it.
    return std::min(static_cast<std::size_t>(n), buffer.size());
  }

  void send_packet(std::span<const std::uint8_t> packet) override {
    if (packet.empty()) return;
    // A full queue or a packet the kernel refuses is dropped like a full WinTun ring.
    (void)!::write(fd_, packet.data(), packet.size());
  }

  NativeWaitHandle wait_handle() const override { return fd_; }

 private:
  int fd_;  // owned by the adapter
};

class TunDeviceAdapter final : public TunAdapter {
 public:
  TunDeviceAdapter(int fd, unsigned index) : fd_(fd), index_(index) {}
  ~TunDeviceAdapter() override { ::close(fd_); }

  InterfaceId interface_id() const override { return index_; }

  // The descriptor already carries packets; the session is a view of it.
  std::expected<std::unique_ptr<PacketSession>, std::string> start_packet_session() override {
    return std::make_unique<TunSession>(fd_);
  }

 private:
  int fd_;
  unsigned index_;
};

}  // namespace

std::expected<std::unique_ptr<TunAdapter>, std::string> open_tun_adapter(const std::filesystem::path&) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("open /dev/net/tun failed (errno {})", errno));
  ifreq request{};
  // IFF_TUN_EXCL: a new device or none; never one someone else made (a
  // persistent device of that name is not attached to).
  request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_TUN_EXCL;
  std::memcpy(request.ifr_name, kTunnelAdapterName.data(), kTunnelAdapterName.size());
  if (::ioctl(fd, TUNSETIFF, &request) < 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(fmt::format("TUNSETIFF failed (errno {}; requires root or CAP_NET_ADMIN)", error));
  }
  unsigned index = ::if_nametoindex(request.ifr_name);
  if (index == 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(fmt::format("if_nametoindex failed (errno {})", error));
  }
  return std::make_unique<TunDeviceAdapter>(fd, index);
}

}  // namespace velkar::os
