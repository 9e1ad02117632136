// The relay socket's batch calls (sendmmsg / recvmmsg) against a plain UDP peer on
// loopback: every datagram arrives whole and in order across the calls' own limits,
// and one the system refuses costs that datagram only, not the rest of its batch.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/relay_socket.hpp"

namespace velkar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Datagram n: n+1 bytes (a few large ones among them), each its number mod 251.
Bytes datagram(int n) {
  const std::size_t size = n % 10 == 9 ? 1400 + n : n + 1;
  return Bytes(size, static_cast<std::uint8_t>(n % 251));
}

struct Pair {
  int peer = -1;
  std::unique_ptr<RelayLink> relay;

  Pair() {
    peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int big = 4 << 20;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    EXPECT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::getsockname(peer, reinterpret_cast<sockaddr*>(&at), &length), 0);
    auto opened = os::open_relay_socket(Ipv4Endpoint{0x7F000001, ntohs(at.sin_port)});
    EXPECT_TRUE(opened) << opened.error();
    relay = std::move(*opened);
    sockaddr_in mine{};
    length = sizeof mine;
    ::getsockname(static_cast<int>(relay->native_handle()), reinterpret_cast<sockaddr*>(&mine), &length);
    mine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&mine), sizeof mine), 0);
  }
  ~Pair() { ::close(peer); }

  std::vector<Bytes> peer_received() const {
    std::vector<Bytes> out;
    std::vector<std::uint8_t> buffer(70000);
    for (;;) {
      const ssize_t n = ::recv(peer, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0) return out;
      out.emplace_back(buffer.begin(), buffer.begin() + n);
    }
  }
};

TEST(RelaySocketBatch, SentBatchesArriveWholeAndInOrder) {
  // 150 crosses the 64 a single system call takes; the 70,000-byte one cannot be
  // sent at all and must cost itself alone.
  for (const bool with_refused : {false, true}) {
    SCOPED_TRACE(with_refused);
    Pair p;
    std::vector<Bytes> datagrams;
    for (int i = 0; i < 150; ++i) datagrams.push_back(datagram(i));
    if (with_refused) datagrams.insert(datagrams.begin() + 70, Bytes(70000, 0xEE));
    std::vector<std::span<const std::uint8_t>> views(datagrams.begin(), datagrams.end());
    std::size_t want_bytes = 0;
    for (int i = 0; i < 150; ++i) want_bytes += datagram(i).size();

    EXPECT_EQ(p.relay->send_batch(views), want_bytes);
    const auto got = p.peer_received();
    ASSERT_EQ(got.size(), 150U);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(got[i], datagram(i)) << "datagram " << i;
  }
}

TEST(RelaySocketBatch, ReceivedBatchesKeepEveryDatagramInOrder) {
  // The socket keeps its headers from one call to the next while the buffers stay
  // the same; other buffers must be written, not the last call's.
  for (const bool alternate : {false, true}) {
    SCOPED_TRACE(alternate);
    Pair p;
    for (int i = 0; i < 150; ++i) {
      const Bytes d = datagram(i);
      ASSERT_EQ(::send(p.peer, d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
    }
    constexpr std::size_t kSlots = 16;
    std::array<std::vector<Bytes>, 2> storage{std::vector<Bytes>(kSlots, Bytes(2048)),
                                             std::vector<Bytes>(kSlots, Bytes(2048))};
    std::array<std::array<std::span<std::uint8_t>, kSlots>, 2> slots;
    for (std::size_t set = 0; set < 2; ++set) {
      for (std::size_t i = 0; i < kSlots; ++i) slots[set][i] = storage[set][i];
    }
    std::array<std::size_t, kSlots> lengths{};

    std::vector<Bytes> got;
    std::size_t count = 0;
    std::size_t set = 0;
    do {
      count = p.relay->receive_batch(slots[set], lengths);
      for (std::size_t i = 0; i < count; ++i) {
        got.emplace_back(storage[set][i].begin(), storage[set][i].begin() + lengths[i]);
      }
      if (alternate) set = 1 - set;
    } while (count == kSlots);
    ASSERT_EQ(got.size(), 150U) << "a short batch must mean nothing more was waiting";
    for (int i = 0; i < 150; ++i) EXPECT_EQ(got[i], datagram(i)) << "datagram " << i;
    EXPECT_EQ(p.relay->receive_batch(slots[set], lengths), 0U);
  }
}

}  // namespace
}  // namespace velkar
