/*
 * Sends one ICMP echo request and waits for the matching reply. icmp_echo opens a socket, draws a
 * random identifier and sequence number, sends the packet that echo_request builds, then polls
 * until is_our_reply accepts a packet or the deadline passes. Whether the socket is raw travels
 * with it in EchoSocket, because that decides where the ICMP header starts and whether the
 * identifier can be checked. Addresses are in host byte order except inside sockaddr_in.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/icmp.hpp"
#include "platform/os.hpp"

namespace velkar::os {
namespace {

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  // The moved-from object is left with -1, so its destructor closes nothing and the descriptor has
  // one owner.
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct EchoSocket {
  Socket socket;
  bool raw;  // raw sockets see every ICMP packet, with the IP header in front
};

// Datagram ("ping") sockets need net.ipv4.ping_group_range to admit our group;
// raw sockets need CAP_NET_RAW. Either does the same job.
std::optional<EchoSocket> open_echo_socket() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd >= 0) return EchoSocket{Socket(fd), false};
  fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd >= 0) return EchoSocket{Socket(fd), true};
  return std::nullopt;
}

// One's complement sum of big-endian 16-bit words, carries folded back in. For bytes 08 00 FF FF
// the sum is 0x107FF, which folds to 0x0800 and is returned inverted as 0xF7FF.
std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

constexpr std::size_t kHeader = 8;

std::array<std::uint8_t, kHeader + kEchoPayload.size()> echo_request(std::uint16_t id, std::uint16_t seq) {
  std::array<std::uint8_t, kHeader + kEchoPayload.size()> packet{};
  packet[0] = ICMP_ECHO;
  packet[4] = static_cast<std::uint8_t>(id >> 8);
  packet[5] = static_cast<std::uint8_t>(id);
  packet[6] = static_cast<std::uint8_t>(seq >> 8);
  packet[7] = static_cast<std::uint8_t>(seq);
  std::memcpy(packet.data() + kHeader, kEchoPayload.data(), kEchoPayload.size());
  // The sum must be taken while bytes 2 and 3 are still zero, since it covers the whole packet
  // including its own field.
  std::uint16_t sum = checksum(packet.data(), packet.size());
  packet[2] = static_cast<std::uint8_t>(sum >> 8);
  packet[3] = static_cast<std::uint8_t>(sum);
  return packet;
}

// Our reply: an echo reply from the target with our sequence number and payload
// (and, on a raw socket, our identifier; a datagram socket's kernel owns that).
bool is_our_reply(const std::uint8_t* data, std::size_t size, const EchoSocket& s, std::uint32_t from,
                  std::uint32_t target, std::uint16_t id, std::uint16_t seq) {
  if (from != target) return false;
  if (s.raw) {
    if (size < 20) return false;
    // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes to skip. IP options make it
    // longer.
    std::size_t ihl = static_cast<std::size_t>(data[0] & 0x0F) * 4;
    if (ihl < 20 || size < ihl) return false;
    data += ihl;
    size -= ihl;
  }
  // The size test comes first: after the IP header is stripped, nothing may be left to read.
  if (size < kHeader + kEchoPayload.size() || data[0] != ICMP_ECHOREPLY || data[1] != 0) return false;
  if (s.raw && (data[4] << 8 | data[5]) != id) return false;
  if ((data[6] << 8 | data[7]) != seq) return false;
  return std::memcmp(data + kHeader, kEchoPayload.data(), kEchoPayload.size()) == 0;
}

}  // namespace

std::optional<std::uint32_t> icmp_echo(std::uint32_t address, std::uint32_t timeout_ms) {
  auto s = open_echo_socket();
  if (!s) return std::nullopt;
  std::array<std::uint8_t, 4> random{};
  if (!random_bytes(random)) return std::nullopt;
  const auto id = static_cast<std::uint16_t>(random[0] << 8 | random[1]);
  const auto seq = static_cast<std::uint16_t>(random[2] << 8 | random[3]);
  auto packet = echo_request(id, seq);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);

  using Clock = std::chrono::steady_clock;
  const auto sent_at = Clock::now();
  const auto deadline = sent_at + std::chrono::milliseconds(timeout_ms);
  if (::sendto(s->socket.fd(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    return std::nullopt;
  std::array<std::uint8_t, 1500> buffer{};
  for (;;) {
    // Worked out afresh on each pass, so unrelated packets cannot stretch the wait. Less than a
    // whole millisecond left truncates to 0 and counts as a timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd pfd{s->socket.fd(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(s->socket.fd(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           &from_len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (is_our_reply(buffer.data(), static_cast<std::size_t>(n), *s, ntohl(from.sin_addr.s_addr), address, id, seq)) {
      // Whole milliseconds, rounded down: a reply after 0.4 ms returns 0, which is a success and
      // distinct from nullopt.
      auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_at).count();
      return static_cast<std::uint32_t>(rtt);
    }
  }
}

}  // namespace velkar::os
