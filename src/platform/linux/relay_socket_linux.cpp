#include "platform/relay_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velkar::os {
namespace {

std::string errno_text() { return std::strerror(errno); }

class UdpRelaySocket final : public RelayLink {
 public:
  explicit UdpRelaySocket(int fd) : fd_(fd) {}
  ~UdpRelaySocket() override { ::close(fd_); }
  UdpRelaySocket(const UdpRelaySocket&) = delete;
  UdpRelaySocket& operator=(const UdpRelaySocket&) = delete;

  bool send(std::span<const std::uint8_t> datagram) override {
    return ::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT) == static_cast<ssize_t>(datagram.size());
  }

  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) override {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return static_cast<std::size_t>(n);
  }

  NativeHandle native_handle() const override { return fd_; }

 private:
  int fd_;
};

sockaddr_in to_sockaddr(std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  return sa;
}

}  // namespace

std::expected<std::unique_ptr<RelayLink>, std::string> open_relay_socket(const Ipv4Endpoint& relay) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(fmt::format("UDP bind failed: {}", errno_text()));
  auto owner = std::make_unique<UdpRelaySocket>(fd);
  const sockaddr_in any = to_sockaddr(0, 0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return std::unexpected(fmt::format("UDP bind failed: {}", errno_text()));
  }
  const sockaddr_in peer = to_sockaddr(relay.address, relay.port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    return std::unexpected(fmt::format("UDP connect to {} failed: {}", format_endpoint(relay), errno_text()));
  }
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(fmt::format("UDP set_nonblocking failed: {}", errno_text()));
  }
  return owner;
}

}  // namespace velkar::os
