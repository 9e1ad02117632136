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
