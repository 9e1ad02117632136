// The timer rules, driven by a fake clock.
#include <gtest/gtest.h>

#include "wireguard_engine_pair.hpp"

namespace velkar::wg::testing {
namespace {

using namespace std::chrono_literals;

class WireguardTimers : public EnginePair {
 protected:
  // Ticks the client's timers every 250 ms for the given time; the datagrams it sends.
  std::vector<Bytes> tick_client(std::chrono::nanoseconds span) {
    std::vector<Bytes> sent;
    for (auto end = clock.now + span; clock.now < end;) {
      clock.advance(250ms);
      Result r = client->update_timers(out);
      if (r.kind == ResultKind::SendToRelay) sent.push_back(copy(r));
    }
    return sent;
  }

  // Updates the client's timers only when its next_timer() says so, as an idle
  // tunnel does; what it sent, with the time since the start.
  std::vector<std::pair<std::chrono::nanoseconds, Bytes>> sleep_client_until_due(std::chrono::nanoseconds span) {
    std::vector<std::pair<std::chrono::nanoseconds, Bytes>> sent;
    const auto start = clock.now;
    for (int guard = 0; guard < 1000; ++guard) {
      const auto due = client->next_timer();
      if (!due || *due > start + span) break;
      clock.now = std::max(clock.now, *due);
      Result r = client->update_timers(out);
      if (r.kind == ResultKind::SendToRelay) sent.emplace_back(clock.now - start, copy(r));
    }
    clock.now = start + span;
    return sent;
  }
};

TEST_F(WireguardTimers, InitiationIsRateLimitedUnlessForced) {
  EXPECT_EQ(client->handshake_initiation(out, false).kind, ResultKind::SendToRelay);
  clock.advance(4s);
  EXPECT_EQ(client->handshake_initiation(out, false).kind, ResultKind::Idle);
  EXPECT_EQ(client->handshake_initiation(out, true).kind, ResultKind::SendToRelay);
}

TEST_F(WireguardTimers, RetriesEveryFiveSecondsAndGivesUpAfterNinety) {
  Bytes first = copy(client->encapsulate(ipv4_packet(60, 1), out));
  ASSERT_EQ(message_type(first), 1u);
  EXPECT_TRUE(tick_client(4900ms).empty());
  auto retries = tick_client(85s);
  EXPECT_GE(retries.size(), 15u);
  EXPECT_LE(retries.size(), 17u);
  for (const auto& r : retries) EXPECT_EQ(message_type(r), 1u);
  EXPECT_NE(retries.front(), first);  // each retry is a new initiation
  // Past the attempt time nothing more is tried, and the waiting packet is gone.
  tick_client(10s);
  EXPECT_TRUE(tick_client(60s).empty());
  Result fresh = client->handshake_initiation(out, true);
  auto at_relay = feed(*relay, copy(fresh));
  auto at_client = feed(*client, at_relay.sent.at(0));
  ASSERT_EQ(at_client.sent.size(), 1u);
  EXPECT_EQ(at_client.sent[0].size(), 32u);  // a keepalive, not the dropped packet
}

TEST_F(WireguardTimers, AnswersReceivedDataWithAKeepaliveAfterTenSeconds) {
  establish();
  feed(*client, relay_encap(ipv4_packet(60, 1)));
  EXPECT_TRUE(tick_client(9750ms).empty());
  auto sent = tick_client(500ms);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 32u);
  EXPECT_EQ(relay->decapsulate(sent[0], out).kind, ResultKind::Idle);
  // Sending data instead of waiting makes the keepalive unnecessary.
  feed(*client, relay_encap(ipv4_packet(60, 2)));
  client_encap(ipv4_packet(60, 3));
  EXPECT_TRUE(tick_client(10500ms).empty());
}

TEST_F(WireguardTimers, StartsANewHandshakeWhenSentDataGetsNoAnswerFor15Seconds) {
  establish();
  client_encap(ipv4_packet(60, 1));
  EXPECT_TRUE(tick_client(14750ms).empty());
  auto sent = tick_client(1s);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(message_type(sent[0]), 1u);
}

TEST_F(WireguardTimers, SendsPersistentKeepalives) {
  create_engines({}, {}, 25);
  establish();
  // The handshake's own keepalive counts as traffic: the next is 25 s later.
  EXPECT_TRUE(tick_client(24750ms).empty());
  auto sent = tick_client(500ms);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 32u);
  EXPECT_EQ(relay->decapsulate(sent[0], out).kind, ResultKind::Idle);
  EXPECT_TRUE(tick_client(24s).empty());
  EXPECT_EQ(tick_client(1500ms).size(), 1u);
}

// Each timer rule fires at its deadline for a client that sleeps until
// next_timer() instead of ticking: the first datagram, its kind and its time.
TEST_F(WireguardTimers, NextTimerNamesEveryDeadline) {
  struct Case {
    std::string name;
    std::uint16_t persistent_keepalive;
    std::function<void()> setup;
    std::chrono::nanoseconds earliest, latest;
    std::size_t size_or_type;  // 32: a keepalive; 1: a handshake initiation
  };
  const std::vector<Case> cases{
      {"retransmit", 0, [&] { client->encapsulate(ipv4_packet(60, 1), out); }, 5s, 5334ms, 1},
      {"keepalive after data", 0, [&] { establish(); feed(*client, relay_encap(ipv4_packet(60, 1))); }, 10s, 10s, 32},
      {"unanswered data", 0, [&] { establish(); client_encap(ipv4_packet(60, 1)); }, 15s, 15334ms, 1},
      {"persistent keepalive", 25, [&] { establish(); }, 25s, 25s, 32},
  };
  for (const auto& c : cases) {
    create_engines({}, {}, c.persistent_keepalive);
    c.setup();
    const auto sent = sleep_client_until_due(30s);
    ASSERT_FALSE(sent.empty()) << c.name;
    EXPECT_GE(sent[0].first, c.earliest) << c.name;
    EXPECT_LE(sent[0].first, c.latest) << c.name;
    const Bytes& datagram = sent[0].second;
    EXPECT_EQ(c.size_or_type == 32 ? datagram.size() : message_type(datagram), c.size_or_type) << c.name;
  }
  create_engines({}, {}, 0);
  establish();
  EXPECT_TRUE(sleep_client_until_due(200s).empty());  // nothing to say, nothing due but the key's end
}

TEST_F(WireguardTimers, InitiatorRekeysOnReceiveWhenItsSessionNearsRejection) {
  establish();
  clock.advance(150s);
  EXPECT_TRUE(feed(*client, relay_encap(ipv4_packet(60, 1))).sent.empty());
  clock.advance(16s);
  auto o = feed(*client, relay_encap(ipv4_packet(60, 2)));
  EXPECT_EQ(o.delivered.size(), 1u);
  ASSERT_EQ(o.sent.size(), 1u);
  EXPECT_EQ(message_type(o.sent[0]), 1u);
  run({o.sent[0]});
  EXPECT_EQ(feed(*client, relay_encap(ipv4_packet(60, 3))).delivered.size(), 1u);
}

}  // namespace
}  // namespace velkar::wg::testing
