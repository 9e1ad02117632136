// A steady UDP load for the tunnel benchmark, at rates a Python loop cannot hold.
//
//   udp_load echo ADDR PORT                      answers every datagram to its sender
//   udp_load send ADDR PORT PPS SECONDS [SIZE]   evenly paced datagrams, counts echoes
//
// The sender prints one line:
//   sent=N received=M lost=L late_ms=X median_us=Y p99_us=Z
// where late_ms is how far behind its schedule the sender fell at worst (a sender
// that cannot keep the pace would make a client look better than it is).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

// One program plays both ends of the load: main() picks the echo loop, which never returns, or the
// paced sender. The sender stamps each datagram with a sequence number and its send time, and a
// receiver thread on the same socket turns the returned stamps into round trips, so the echo side
// needs no clock of its own. The receiver's tallies are read only after join().
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "udp_load: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

sockaddr_in endpoint(const char* address, const char* port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
  if (::inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
    // inet_pton returns 0 for malformed text without setting errno, so it is set here to give
    // fail() a reason to print.
    errno = EINVAL;
    fail("address");
  }
  return sa;
}

void big_buffers(int fd) {
  // The FORCE options go past the system's buffer limits but need CAP_NET_ADMIN. Their results are
  // ignored: without it the socket carries on with its default buffers.
  const int bytes = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes);
}

[[noreturn]] void echo(const sockaddr_in& at) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  big_buffers(fd);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) fail("bind");
  constexpr int kBatch = 64;
  static std::uint8_t data[kBatch][2048];
  sockaddr_in peers[kBatch];
  iovec iov[kBatch];
  mmsghdr msgs[kBatch];
  for (;;) {
    // Every slot is set up afresh because the last pass shortened iov_len to what had arrived:
    // after a 100-byte datagram the slot would take no more than 100 bytes.
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {data[i], sizeof data[i]};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &peers[i];
      msgs[i].msg_hdr.msg_namelen = sizeof peers[i];
    }
    // Waits for the first datagram, then takes only what is already queued, so a lone one is
    // answered without waiting for a full batch.
    const int n = ::recvmmsg(fd, msgs, kBatch, MSG_WAITFORONE, nullptr);
    if (n <= 0) continue;
    // msg_name already holds each sender's address, so trimming the length is all it takes to turn
    // the received batch into replies.
    for (int i = 0; i < n; ++i) iov[i].iov_len = msgs[i].msg_len;
    (void)::sendmmsg(fd, msgs, static_cast<unsigned>(n), 0);
  }
}

int send_load(const sockaddr_in& to, long pps, double seconds, std::size_t size) {
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  big_buffers(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) fail("connect");
  // The timeout wakes the receiver at least every 100 ms to look at done and its deadline; without
  // it a lost last echo would leave recv blocked and join() waiting.
  const timeval poll_every{0, 100'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &poll_every, sizeof poll_every);

  // Room for the two 8-byte stamps, sequence number and send time.
  size = std::max<std::size_t>(size, 16);
  const auto total = static_cast<std::uint64_t>(static_cast<double>(pps) * seconds);
  std::vector<std::uint8_t> seen(total, 0);
  std::vector<std::int64_t> rtts;
  rtts.reserve(total);
  std::atomic<bool> done{false};
  std::uint64_t received = 0;

  std::thread receiver([&] {
    std::uint8_t buffer[2048];
    std::int64_t drain_until = 0;
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      const std::int64_t t = now_ns();
      if (n >= 16) {
        std::uint64_t seq;
        std::int64_t sent_at;
        std::memcpy(&seq, buffer, 8);
        std::memcpy(&sent_at, buffer + 8, 8);
        // A repeated echo counts once and an out-of-range number not at all, so received cannot
        // exceed total.
        if (seq < total && !seen[seq]) {
          seen[seq] = 1;
          ++received;
          rtts.push_back(t - sent_at);
        }
      }
      if (done.load() && drain_until == 0) drain_until = t + 1'000'000'000;  // late echoes still count
      if (drain_until != 0 && (t >= drain_until || received == total)) break;
    }
  });

  std::vector<std::uint8_t> payload(size, 'g');
  const double period = 1e9 / static_cast<double>(pps);
  const std::int64_t start = now_ns() + 1'000'000;
  std::int64_t worst_late = 0;
  for (std::uint64_t seq = 0; seq < total; ++seq) {
    // Due times count from start, not from the previous send, so wake-up delays do not add up: at
    // 1000 packets a second number 250 is due 250 ms in. A sender that falls behind sends without
    // sleeping until it has caught up.
    const std::int64_t due = start + static_cast<std::int64_t>(static_cast<double>(seq) * period);
    std::int64_t t = now_ns();
    if (t < due) {
      const timespec at{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
      ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
      t = now_ns();
    }
    worst_late = std::max(worst_late, t - due);
    std::memcpy(payload.data(), &seq, 8);
    std::memcpy(payload.data() + 8, &t, 8);
    (void)!::send(fd, payload.data(), payload.size(), 0);
  }
  done.store(true);
  receiver.join();

  std::sort(rtts.begin(), rtts.end());
  // Picks by rank from the sorted list, in microseconds: of 200 round trips pct(0.5) takes index
  // 100. No echoes at all gives 0.
  auto pct = [&](double p) {
    return rtts.empty() ? 0.0 : static_cast<double>(rtts[std::min(rtts.size() - 1, static_cast<std::size_t>(p * static_cast<double>(rtts.size())))]) / 1e3;
  };
  std::printf("sent=%llu received=%llu lost=%llu late_ms=%.1f median_us=%.0f p99_us=%.0f\n",
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(received),
              static_cast<unsigned long long>(total - received), static_cast<double>(worst_late) / 1e6, pct(0.5),
              pct(0.99));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "echo") == 0) echo(endpoint(argv[2], argv[3]));
  if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "send") == 0) {
    return send_load(endpoint(argv[2], argv[3]), std::atol(argv[4]), std::atof(argv[5]),
                     argc == 7 ? static_cast<std::size_t>(std::atol(argv[6])) : 100);
  }
  std::fprintf(stderr, "usage: udp_load echo ADDR PORT | send ADDR PORT PPS SECONDS [SIZE]\n");
  return 2;
}
