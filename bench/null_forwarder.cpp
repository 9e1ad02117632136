// The floor for a user-space tunnel client on this machine: moves packets between a
// TUN device and a UDP socket with the same wait velkar-client's tunnel thread uses
// (ppoll on both descriptors, non-blocking reads, one packet per read, up to 64 per
// pass) and no crypto at all. What it costs per packet is what any user-space
// client pays for the wake-ups and the copies alone.
//
//   null_forwarder client IFNAME RELAY_IP PORT   TUN <-> UDP connected to the relay
//   null_forwarder relay  IFNAME PORT            UDP on PORT <-> TUN (the kernel routes)
//
// Each datagram carries a 16-byte header whose first byte is 4, so captures can
// match it exactly like a WireGuard data message; the header is written in front
// of the packet in the same buffer, so nothing is copied.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>  // before <linux/if*.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr std::size_t kHeader = 16;
constexpr int kBatch = 64;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "null_forwarder: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

int open_tun(const char* name) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("open /dev/net/tun");
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) < 0) fail("TUNSETIFF");
  return fd;
}

sockaddr_in endpoint(const char* address, const char* port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
  if (address && ::inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
    errno = EINVAL;
    fail("address");
  }
  return sa;
}

int open_udp(const sockaddr_in* bind_to, const sockaddr_in* connect_to) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) fail("socket");
  if (bind_to && ::bind(fd, reinterpret_cast<const sockaddr*>(bind_to), sizeof *bind_to) != 0) fail("bind");
  if (connect_to && ::connect(fd, reinterpret_cast<const sockaddr*>(connect_to), sizeof *connect_to) != 0) {
    fail("connect");
  }
  return fd;
}

struct Forwarder {
  int tun;
  int udp;
  bool learn_peer;  // relay side: answers whoever wrote last
  sockaddr_in peer{};
  bool have_peer = false;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536);

  bool pump_tun() {
    int taken = 0;
    for (; taken < kBatch; ++taken) {
      const ssize_t n = ::read(tun, buffer.data() + kHeader, buffer.size() - kHeader);
      if (n <= 0) break;
      std::memset(buffer.data(), 0, kHeader);
      buffer[0] = 4;
      const auto total = static_cast<std::size_t>(n) + kHeader;
      if (!learn_peer) {
        (void)!::send(udp, buffer.data(), total, MSG_DONTWAIT);
      } else if (have_peer) {
        (void)!::sendto(udp, buffer.data(), total, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&peer),
                        sizeof peer);
      }
    }
    return taken > 0;
  }

  bool pump_udp() {
    int received = 0;
    for (; received < kBatch; ++received) {
      socklen_t length = sizeof peer;
      const ssize_t n = learn_peer ? ::recvfrom(udp, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                                reinterpret_cast<sockaddr*>(&peer), &length)
                                   : ::recv(udp, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0) break;
      have_peer = true;
      if (static_cast<std::size_t>(n) <= kHeader || buffer[0] != 4) continue;
      (void)!::write(tun, buffer.data() + kHeader, static_cast<std::size_t>(n) - kHeader);
    }
    return received > 0;
  }

  [[noreturn]] void run() {
    pollfd fds[2] = {{tun, POLLIN, 0}, {udp, POLLIN, 0}};
    const timespec tick{0, 250'000'000};  // velkar-client's timer tick
    for (;;) {
      const bool a = pump_tun();
      const bool b = pump_udp();
      if (!a && !b) (void)::ppoll(fds, 2, &tick, nullptr);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "client") == 0) {
    const sockaddr_in relay = endpoint(argv[3], argv[4]);
    Forwarder f{open_tun(argv[2]), open_udp(nullptr, &relay), false};
    f.run();
  }
  if (argc == 4 && std::strcmp(argv[1], "relay") == 0) {
    // A name of its own, so that a trace of the client (bench/tunnel_trace.py picks
    // its thread by name) does not take the relay's steps for the client's.
    ::prctl(PR_SET_NAME, "null_relay");
    const sockaddr_in any = endpoint(nullptr, argv[3]);
    Forwarder f{open_tun(argv[2]), open_udp(&any, nullptr), true};
    f.run();
  }
  std::fprintf(stderr, "usage: null_forwarder client IFNAME RELAY_IP PORT | relay IFNAME PORT\n");
  return 2;
}
