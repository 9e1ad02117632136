// The data path's batching: a burst from the adapter or from the relay socket must
// come out complete and in order however it is cut into batches and passes, and a
// lone packet must leave at once rather than wait for company.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tunnel/tunnel_link.hpp"
#include "tunnel_fakes.hpp"

namespace velkar::testing {
namespace {

// A relay socket that records how each datagram was handed over: "send" for one
// alone, "batch N" for a batch call of N datagrams.
class RecordingRelay final : public RelayLink {
 public:
  bool send(std::span<const std::uint8_t> datagram) override {
    calls.push_back("send");
    sent.emplace_back(datagram.begin(), datagram.end());
    return true;
  }
  std::size_t send_batch(std::span<const std::span<const std::uint8_t>> datagrams) override {
    calls.push_back("batch " + std::to_string(datagrams.size()));
    std::size_t bytes = 0;
    for (const auto d : datagrams) {
      sent.emplace_back(d.begin(), d.end());
      bytes += d.size();
    }
    return bytes;
  }
  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) override {
    if (waiting.empty()) return std::nullopt;
    const Bytes d = std::move(waiting.front());
    waiting.pop_front();
    std::copy(d.begin(), d.end(), buffer.begin());
    return d.size();
  }
  NativeHandle native_handle() const override { return -1; }

  std::deque<Bytes> waiting;
  std::vector<Bytes> sent;
  std::vector<std::string> calls;
};

// A UDP packet to a game port whose last two bytes number it.
Bytes numbered_packet(int n) {
  Bytes p = ipv4_packet(17, 36005);
  p.push_back(static_cast<std::uint8_t>(n >> 8));
  p.push_back(static_cast<std::uint8_t>(n & 0xFF));
  return p;
}

struct LinkFixture {
  World w;
  FakeSession session{w};
  FakeEngine engine{w};
  RecordingRelay relay;
  TunnelLink link{engine, relay, session, L4Filter{{}, true}};
};

TEST(TunnelLink, AdapterBurstLeavesCompleteInOrderAndTheFirstAtOnce) {
  struct Case {
    int packets;
    std::vector<std::string> calls;
    bool more_waiting;  // what the first pass reports
  };
  const Case cases[] = {
      {1, {"send"}, false},
      {2, {"send", "batch 1"}, false},
      {17, {"send", "batch 16"}, false},
      {18, {"send", "batch 16", "batch 1"}, false},
      // More than a pass takes: the rest waits for the next pass, nothing is lost.
      {100, {"send", "batch 16", "batch 16", "batch 16", "batch 15", "send", "batch 16", "batch 16", "batch 3"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packets);
    LinkFixture f;
    std::size_t expected_bytes = 0;
    for (int i = 0; i < c.packets; ++i) {
      f.w.from_game.push_back({f.w.now, numbered_packet(i)});
      expected_bytes += numbered_packet(i).size() + 1;
    }
    EXPECT_EQ(pump_adapter(f.link), c.more_waiting);
    while (pump_adapter(f.link)) {
    }
    EXPECT_EQ(f.relay.calls, c.calls);
    ASSERT_EQ(f.relay.sent.size(), static_cast<std::size_t>(c.packets));
    for (int i = 0; i < c.packets; ++i) {
      Bytes want{'E'};
      const Bytes p = numbered_packet(i);
      want.insert(want.end(), p.begin(), p.end());
      EXPECT_EQ(f.relay.sent[i], want) << "datagram " << i;
    }
    EXPECT_EQ(f.link.tx_bytes, expected_bytes);
  }
}

TEST(TunnelLink, FilteredPacketsDoNotHoldBackTheFirstOneThatPasses) {
  LinkFixture f;
  f.w.from_game.push_back({f.w.now, ipv4_packet(6, 36005)});  // TCP: filtered out
  f.w.from_game.push_back({f.w.now, numbered_packet(1)});
  f.w.from_game.push_back({f.w.now, numbered_packet(2)});
  pump_adapter(f.link);
  EXPECT_EQ(f.relay.calls, (std::vector<std::string>{"send", "batch 1"}));
  ASSERT_EQ(f.relay.sent.size(), 2U);
  EXPECT_EQ(f.relay.sent[0].back(), 1);
  EXPECT_EQ(f.relay.sent[1].back(), 2);
}

TEST(TunnelLink, RelayBurstIsDeliveredCompleteInOrderAcrossBatchesAndPasses) {
  for (const int datagrams : {1, 15, 16, 17, 64, 65, 150}) {
    SCOPED_TRACE(datagrams);
    LinkFixture f;
    std::size_t rx = 0;
    for (int i = 0; i < datagrams; ++i) {
      Bytes d{'D'};
      const Bytes p = numbered_packet(i);
      d.insert(d.end(), p.begin(), p.end());
      // Now and then one that makes the engine send first and deliver after.
      if (i % 7 == 3) d[0] = 'Q';
      rx += d.size();
      f.relay.waiting.push_back(d);
    }
    int heard = 0;
    const std::function<void()> on_heard = [&] { ++heard; };
    int passes = 1;
    while (pump_network(f.link, on_heard)) ++passes;
    EXPECT_EQ(passes, datagrams / kTunnelBatch + 1);
    ASSERT_EQ(f.w.to_game.size(), static_cast<std::size_t>(datagrams));
    for (int i = 0; i < datagrams; ++i) EXPECT_EQ(f.w.to_game[i], numbered_packet(i)) << "packet " << i;
    EXPECT_EQ(heard, datagrams);
    EXPECT_EQ(f.link.rx_bytes, rx);
    EXPECT_TRUE(f.relay.waiting.empty());
  }
}

}  // namespace
}  // namespace velkar::testing
