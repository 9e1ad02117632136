#include "platform/relay_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

  // sendmmsg and recvmmsg: one system call for a burst; on this machine the calls,
  // not the copies, are what a packet costs.
  std::size_t send_batch(std::span<const std::span<const std::uint8_t>> datagrams) override {
    std::size_t bytes = 0;
    std::size_t next = 0;
    while (next < datagrams.size()) {
      const std::size_t count = std::min(datagrams.size() - next, kMaxBatch);
      for (std::size_t i = 0; i < count; ++i) {
        const auto datagram = datagrams[next + i];
        iov_[i] = {const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
        messages_[i] = {};
        messages_[i].msg_hdr.msg_iov = &iov_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
      }
      const int sent = ::sendmmsg(fd_, messages_.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
      if (sent <= 0) {  // the first one was refused: dropped, as send() would have
        ++next;
        continue;
      }
      for (int i = 0; i < sent; ++i) bytes += messages_[i].msg_len;
      next += static_cast<std::size_t>(sent);  // a refused one after them fails first on the next call
    }
    return bytes;
  }

  std::size_t receive_batch(std::span<const std::span<std::uint8_t>> buffers, std::span<std::size_t> lengths) override {
    const std::size_t count = std::min({buffers.size(), lengths.size(), kMaxBatch});
    // The tunnel hands the same buffers every time: the headers written for them
    // the last time still hold (the kernel writes back only lengths and flags),
    // and leaving them be spares the pass a kilobyte of stores into cold cache.
    for (std::size_t i = 0; i < count; ++i) {
      if (receive_ready_[i] && iov_in_[i].iov_base == buffers[i].data() && iov_in_[i].iov_len == buffers[i].size()) {
        continue;
      }
      iov_in_[i] = {buffers[i].data(), buffers[i].size()};
      incoming_[i] = {};
      incoming_[i].msg_hdr.msg_iov = &iov_in_[i];
      incoming_[i].msg_hdr.msg_iovlen = 1;
      receive_ready_[i] = true;
    }
    const int received = ::recvmmsg(fd_, incoming_.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (received <= 0) return 0;
    for (int i = 0; i < received; ++i) lengths[i] = incoming_[i].msg_len;
    return static_cast<std::size_t>(received);
  }

  NativeHandle native_handle() const override { return fd_; }

 private:
  static constexpr std::size_t kMaxBatch = 64;
  std::array<iovec, kMaxBatch> iov_{};
  std::array<mmsghdr, kMaxBatch> messages_{};
  // Receiving has headers of its own, kept from one call to the next.
  std::array<iovec, kMaxBatch> iov_in_{};
  std::array<mmsghdr, kMaxBatch> incoming_{};
  std::array<bool, kMaxBatch> receive_ready_{};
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
