// Two engines talking to each other in memory: handshake both ways, data,
// rotation of keypairs, cookie replies, and what a hostile or broken network does.
#include <gtest/gtest.h>

#include <algorithm>

#include "wireguard/cookie.hpp"
#include "wireguard/noise.hpp"
#include "wireguard_engine_pair.hpp"

namespace velkar::wg::testing {
namespace {

using namespace std::chrono_literals;

// The base fixture builds both engines anew for each test, without a preshared key and with
// keepalive off. Both engines write into the same buffer, out, so a result has to be copied before
// the next engine call.
class WireguardEngine : public EnginePair {};

TEST_F(WireguardEngine, QueuesPacketsUntilTheHandshakeCompletesThenSendsThemInOrder) {
  // The sizes differ widely, down to a single payload byte after the 20-byte header, so a mixed-up
  // order or a wrong length shows in the final comparison.
  std::vector<Bytes> packets = {ipv4_packet(60, 1), ipv4_packet(1400, 2), ipv4_packet(21, 3)};
  Result first = client->encapsulate(packets[0], out);
  ASSERT_EQ(first.kind, ResultKind::SendToRelay);
  Bytes initiation = copy(first);
  EXPECT_EQ(initiation.size(), 148u);
  // The first byte of a datagram is its type: 1 is a handshake initiation, 2 a response, 3 a
  // cookie reply and 4 transport data.
  EXPECT_EQ(message_type(initiation), 1u);
  // A handshake is already under way: the others only wait.
  EXPECT_EQ(client->encapsulate(packets[1], out).kind, ResultKind::Idle);
  EXPECT_EQ(client->encapsulate(packets[2], out).kind, ResultKind::Idle);

  auto at_relay = feed(*relay, initiation);
  ASSERT_EQ(at_relay.sent.size(), 1u);
  EXPECT_EQ(at_relay.sent[0].size(), 92u);
  auto at_client = feed(*client, at_relay.sent[0]);
  // The response completes the handshake on the client. feed() then keeps calling decapsulate with
  // an empty datagram, and each call hands out one waiting packet until the queue is empty.
  ASSERT_EQ(at_client.first, ResultKind::SendToRelay);
  ASSERT_EQ(at_client.sent.size(), 3u);

  std::vector<Bytes> delivered;
  for (const auto& d : at_client.sent) {
    auto o = feed(*relay, d);
    delivered.insert(delivered.end(), o.delivered.begin(), o.delivered.end());
  }
  EXPECT_EQ(delivered, packets);
}

TEST_F(WireguardEngine, CarriesPacketsBothWaysWithPaddingRemoved) {
  establish();
  // The sizes 31, 32 and 33 lie around a multiple of 16, where padding changes. A packet of 33
  // bytes is padded to 48, and with 16 bytes of header and 16 of tag the datagram has 80.
  const std::vector<Bytes> packets = {ipv4_packet(20, 0), ipv4_packet(31, 1), ipv4_packet(32, 2),
                                      ipv4_packet(33, 3), ipv4_packet(1420, 4), ipv6_packet(100, 5)};
  for (const auto& p : packets) {
    Bytes up = client_encap(p);
    EXPECT_EQ(up.size() % 16, 0u);
    EXPECT_EQ(message_type(up), 4u);
    auto at_relay = feed(*relay, up);
    ASSERT_EQ(at_relay.delivered.size(), 1u);
    EXPECT_EQ(at_relay.first, p[0] == 0x45 ? ResultKind::DeliverIPv4 : ResultKind::DeliverIPv6);
    // Padding is not marked in the datagram; the receiver has to cut the packet to the length in
    // its IP header, or this comparison fails.
    EXPECT_EQ(at_relay.delivered[0], p);

    auto at_client = feed(*client, relay_encap(p));
    ASSERT_EQ(at_client.delivered.size(), 1u);
    EXPECT_EQ(at_client.delivered[0], p);
  }
}

// Every answered packet re-arms the new-handshake timer with fresh jitter; a
// random draw (a system call) per packet cost as much as the packet's crypto.
TEST_F(WireguardEngine, AnsweredFlowDrawsRandomnessRarely) {
  // Shared ownership lets the test read the count after the callback has been moved into the
  // engine.
  auto draws = std::make_shared<int>(0);
  EngineEnvironment environment = clock.environment(11);
  // The capture copies the seeded source before the assignment replaces it, so the wrapper calls
  // the old source and not itself.
  environment.random = [draws, inner = environment.random](std::span<std::uint8_t> bytes) {
    ++*draws;
    return inner(bytes);
  };
  // Replaces the client from SetUp with the same keys and index, because the relay accepts only
  // that peer.
  client = std::move(*create_engine(EngineConfig{client_private, public_of(relay_private), {}, 0, kClientIndex},
                                    std::move(environment)));
  establish();
  // The handshake needs random bytes of its own, so counting starts after it.
  const int after_handshake = *draws;
  constexpr int kRoundTrips = 320;
  for (int i = 0; i < kRoundTrips; ++i) {
    ASSERT_EQ(feed(*relay, client_encap(ipv4_packet(100, static_cast<std::uint8_t>(i)))).delivered.size(), 1u);
    ASSERT_EQ(feed(*client, relay_encap(ipv4_packet(100, static_cast<std::uint8_t>(i)))).delivered.size(), 1u);
    clock.advance(16ms);
  }
  // The loop moves 640 packets in 320 * 16 ms = 5.12 s, well before a rekey is due. At most 320 /
  // 16 = 20 draws are allowed, so one draw per packet would fail by far.
  EXPECT_LE(*draws - after_handshake, kRoundTrips / 16);
}

TEST_F(WireguardEngine, AcceptsReorderedPacketsAndDropsDuplicates) {
  establish();
  std::vector<Bytes> sealed;
  // Sealing order sets the counters. In the delivery order below, packet 0 arrives after 3 and
  // packet 2 after 5, and the relay must still take both.
  for (std::uint8_t i = 0; i < 6; ++i) sealed.push_back(client_encap(ipv4_packet(40, i)));
  for (int i : {3, 0, 5, 1, 4, 2}) {
    auto o = feed(*relay, sealed[i]);
    ASSERT_EQ(o.delivered.size(), 1u) << i;
    EXPECT_EQ(o.delivered[0], ipv4_packet(40, static_cast<std::uint8_t>(i)));
  }
  // These datagrams are authentic and were accepted once, so only the record of counters already
  // received can reject them.
  for (int i : {0, 5, 2}) EXPECT_EQ(relay->decapsulate(sealed[i], out).kind, ResultKind::Rejected) << i;
}

TEST_F(WireguardEngine, RelayCanStartTheHandshakeAndTheClientAnswers) {
  Result r = relay->handshake_initiation(out, false);
  ASSERT_EQ(r.kind, ResultKind::SendToRelay);
  auto at_client = feed(*client, copy(r));
  ASSERT_EQ(at_client.first, ResultKind::SendToRelay);
  ASSERT_EQ(at_client.sent.size(), 1u);
  EXPECT_EQ(message_type(at_client.sent[0]), 2u);

  // Before the relay confirms the session the client cannot use it: the packet
  // waits, and what goes out is a handshake initiation of the client's own.
  const Bytes early = ipv4_packet(80, 9);
  Result queued = client->encapsulate(early, out);
  ASSERT_EQ(queued.kind, ResultKind::SendToRelay);
  EXPECT_EQ(message_type(copy(queued)), 1u);

  auto at_relay = feed(*relay, at_client.sent[0]);
  ASSERT_EQ(at_relay.sent.size(), 1u);  // keepalive confirming the session
  // An empty payload leaves just the 16-byte header and the 16-byte tag.
  EXPECT_EQ(at_relay.sent[0].size(), 32u);
  // The keepalive confirms; the waiting packet goes out at once.
  auto confirmed = feed(*client, at_relay.sent[0]);
  EXPECT_EQ(confirmed.first, ResultKind::SendToRelay);
  ASSERT_EQ(confirmed.sent.size(), 1u);
  // The client's own initiation is never handed to the relay, so this packet can only have
  // travelled in the session that the relay started.
  EXPECT_EQ(feed(*relay, confirmed.sent[0]).delivered, std::vector<Bytes>{early});

  auto both = run({client_encap(ipv4_packet(50, 1))}, {relay_encap(ipv4_packet(50, 2))});
  EXPECT_EQ(both.to_relay_delivered, std::vector<Bytes>{ipv4_packet(50, 1)});
  EXPECT_EQ(both.to_client_delivered, std::vector<Bytes>{ipv4_packet(50, 2)});
}

TEST_F(WireguardEngine, RekeysAfterTwoMinutesWithoutLosingPacketsInFlight) {
  establish();
  // Just past the 120 s after which a session is renewed, but before the 180 s after which it may
  // no longer be used.
  clock.advance(121s);
  // Still sealed with the old session; the rekey goes out on the next timer tick.
  Bytes in_flight = client_encap(ipv4_packet(64, 1));
  Result rekey = client->update_timers(out);
  ASSERT_EQ(rekey.kind, ResultKind::SendToRelay);
  ASSERT_EQ(message_type(copy(rekey)), 1u);
  run({copy(rekey)});

  // The new session carries traffic both ways; the old one still opens late packets.
  Bytes fresh = client_encap(ipv4_packet(64, 2));
  // Bytes 4 to 7 hold the receiver index, which names the session; a different value proves that
  // the client has switched to the new one.
  EXPECT_NE(std::vector(fresh.begin() + 4, fresh.begin() + 8), std::vector(in_flight.begin() + 4, in_flight.begin() + 8));
  EXPECT_EQ(feed(*relay, fresh).delivered.size(), 1u);
  // Delivered on purpose after the new session has carried traffic, since switching over must not
  // discard the old keys at once.
  EXPECT_EQ(feed(*relay, in_flight).delivered.size(), 1u);
  EXPECT_EQ(feed(*client, relay_encap(ipv4_packet(64, 3))).delivered.size(), 1u);
  EXPECT_EQ(client->update_timers(out).kind, ResultKind::Idle);
}

TEST_F(WireguardEngine, StopsUsingASessionAfterThreeMinutes) {
  establish();
  // Sealed while the session is still valid, so that only its age at arrival can cause the
  // rejection.
  Bytes old_packet = relay_encap(ipv4_packet(64, 1));
  clock.advance(180s);
  // Neither side may seal or open with it any more.
  EXPECT_EQ(client->decapsulate(old_packet, out).kind, ResultKind::Rejected);
  // With no usable session the packet is queued and an initiation goes out in its place. run()
  // then finishes the handshake, which releases the packet to the relay.
  Result r = client->encapsulate(ipv4_packet(64, 2), out);
  ASSERT_EQ(r.kind, ResultKind::SendToRelay);
  EXPECT_EQ(message_type(copy(r)), 1u);
  auto e = run({copy(r)});
  EXPECT_EQ(e.to_relay_delivered, std::vector<Bytes>{ipv4_packet(64, 2)});
}

TEST_F(WireguardEngine, UsesThePresharedKeyAndFailsWhenTheyDiffer) {
  Key psk{};
  psk.fill(7);
  create_engines(psk, psk, 0);
  establish();
  EXPECT_EQ(feed(*relay, client_encap(ipv4_packet(40, 1))).delivered.size(), 1u);

  Key other = psk;
  // A single changed bit is enough to make the two keys differ.
  other[0] ^= 1;
  create_engines(psk, other, 0);
  Result init = client->handshake_initiation(out, false);
  auto at_relay = feed(*relay, copy(init));
  // The preshared key enters the handshake only with the response. The relay therefore still
  // answers the initiation, and the client is the first to notice the mismatch.
  ASSERT_EQ(at_relay.sent.size(), 1u);
  EXPECT_EQ(client->decapsulate(at_relay.sent[0], out).kind, ResultKind::Rejected);
}

TEST_F(WireguardEngine, RetriesWithMac2AfterACookieReply) {
  Result init = client->handshake_initiation(out, false);
  Bytes initiation = copy(init);
  // The relay, under load, answers with a cookie instead of a response.
  auto relay_keys = StaticKeys::create(relay_private, public_of(client_private), std::nullopt);
  ASSERT_TRUE(relay_keys);
  Key secret{};
  secret.fill(0x5a);
  // The reply is built by hand from the relay's own cookie key, since the relay engine is not
  // under load in this test.
  CookieGenerator generator(relay_keys->cookie_key_self, secret);
  // Four address bytes, then the port with its high byte first: 0xca6c is 51820. The cookie is
  // bound to these bytes, so cookie_for() below needs the same ones.
  const Bytes source = {192, 0, 2, 1, 0xca, 0x6c};
  std::array<std::uint8_t, 24> nonce{};
  nonce.fill(3);
  Bytes reply(64);
  // Bytes 4 to 7 of the initiation hold the sender's index, low byte first. The reply has to carry
  // it back, as the wrong_index case shows.
  const std::uint32_t sender = initiation[4] | initiation[5] << 8 | initiation[6] << 16 | initiation[7] << 24;
  ASSERT_TRUE(generator.write_reply(initiation, sender, source, nonce, std::span(reply).first<64>()));

  Bytes wrong_index = reply;
  wrong_index[4] ^= 1;
  EXPECT_EQ(client->decapsulate(wrong_index, out).kind, ResultKind::Rejected);
  Bytes forged = reply;
  // Byte 40 lies in the encrypted cookie, behind 8 bytes of type and index and 24 bytes of nonce.
  forged[40] ^= 1;
  EXPECT_EQ(client->decapsulate(forged, out).kind, ResultKind::Rejected);
  // The genuine reply comes after the two bad ones, which must not have used up the client's wait
  // for it. Idle means that the cookie is stored and nothing is sent yet; the retry is left to the
  // timer.
  EXPECT_EQ(client->decapsulate(reply, out).kind, ResultKind::Idle);

  // Without the cookie, mac2 is zero.
  EXPECT_TRUE(std::all_of(initiation.begin() + 132, initiation.end(), [](std::uint8_t b) { return b == 0; }));
  // WireGuard repeats an unanswered initiation after 5 s plus up to a third of a second of jitter,
  // so 5.4 s is enough for any draw.
  clock.advance(5400ms);
  Result retry = client->update_timers(out);
  ASSERT_EQ(retry.kind, ResultKind::SendToRelay);
  Bytes second = copy(retry);
  EXPECT_TRUE(mac2_valid(second, generator.cookie_for(source)));
  EXPECT_TRUE(mac1_valid(second, relay_keys->mac1_key_self));
  // The relay sees an initiation here for the first time, so the session below rests on the retry
  // alone.
  run({second});
  EXPECT_EQ(feed(*relay, client_encap(ipv4_packet(40, 1))).delivered.size(), 1u);

  // The cookie expires after two minutes.
  clock.advance(121s);
  Bytes third = copy(client->handshake_initiation(out, true));
  EXPECT_FALSE(mac2_valid(third, generator.cookie_for(source)));
}

TEST_F(WireguardEngine, RejectsReplayedAndForeignInitiations) {
  Bytes initiation = copy(client->handshake_initiation(out, false));
  ASSERT_EQ(feed(*relay, initiation).sent.size(), 1u);
  // Moves past the 20 ms flood limit, so that the rejection below rests on the timestamp.
  clock.advance(1s);
  // Same bytes again: the timestamp is not newer.
  EXPECT_EQ(relay->decapsulate(initiation, out).kind, ResultKind::Rejected);

  // A stranger that knows the relay's public key is not the configured peer.
  EngineConfig stranger{key_from_seed(9), public_of(relay_private), std::nullopt, 0, 77};
  // The stranger's initiation is well formed and made for this relay's public key; what fails is
  // its own static key, which is not the configured one.
  auto other = std::move(*create_engine(stranger, clock.environment(5)));
  EXPECT_EQ(relay->decapsulate(copy(other->handshake_initiation(out, false)), out).kind, ResultKind::Rejected);

  // Initiations closer together than 20 ms are dropped as a flood.
  clock.advance(1s);
  // The client never received the relay's response, so its earlier initiation is still open;
  // passing true makes it issue new ones all the same. The clock stands still between the two, so
  // they are 0 ms apart.
  Bytes a = copy(client->handshake_initiation(out, true));
  Bytes b = copy(client->handshake_initiation(out, true));
  EXPECT_EQ(relay->decapsulate(a, out).kind, ResultKind::SendToRelay);
  EXPECT_EQ(relay->decapsulate(b, out).kind, ResultKind::Rejected);
}

TEST_F(WireguardEngine, RejectsMalformedDatagramsWithoutHarm) {
  establish();
  // Sealed first and delivered last: altered copies of it are rejected in between, and none of
  // them may mark its counter as received.
  Bytes good = client_encap(ipv4_packet(100, 1));
  Bytes initiation = copy(client->handshake_initiation(out, true));
  // Both helpers take the datagram by value, so good and initiation stay unchanged from case to
  // case.
  auto changed = [](Bytes b, std::size_t at, std::uint8_t x) {
    b[at] ^= x;
    return b;
  };
  auto cut = [](Bytes b, std::size_t n) {
    b.resize(n);
    return b;
  };
  struct Case {
    const char* name;
    Bytes datagram;
  };
  // In a transport datagram byte 4 belongs to the receiver index, byte 8 to the counter and byte
  // 20 to the ciphertext; 31 bytes is one less than header and tag need. In the initiation byte 50
  // lies in the encrypted static key and byte 120 in mac1.
  const std::vector<Case> cases = {
      {"three bytes", Bytes{4, 0, 0}},
      {"unknown type", changed(good, 0, 0x7)},
      {"reserved byte set", changed(good, 1, 1)},
      {"transport too short", cut(good, 31)},
      {"unknown receiver", changed(good, 4, 0x55)},
      {"ciphertext bit", changed(good, 20, 1)},
      {"tag bit", changed(good, good.size() - 1, 0x80)},
      {"counter changed", changed(good, 8, 1)},
      {"initiation one byte short", cut(initiation, 147)},
      {"initiation bad mac1", changed(initiation, 120, 1)},
      {"initiation bad static", changed(initiation, 50, 1)},
      {"response without initiation", Bytes(92, 0)},
      {"cookie reply unsolicited", Bytes{3, 0, 0, 0, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(relay->decapsulate(c.datagram, out).kind, ResultKind::Rejected) << c.name;
  // The session survived all of it.
  EXPECT_EQ(feed(*relay, good).delivered.size(), 1u);
}

TEST_F(WireguardEngine, RejectsDecryptedPacketsThatAreNotIp) {
  establish();
  // The upper half of the first byte is the IP version, and 1 is neither 4 nor 6.
  Bytes not_ip(40, 0x11);
  Bytes short_total = ipv4_packet(60, 1);
  // Changes the low byte of the total length from 60 to 100. Even the padded payload has only 64
  // bytes, so the claim cannot be met.
  short_total[3] = 100;  // claims more than it carries
  for (const Bytes& p : {not_ip, short_total}) {
    // The sender seals both packets without complaint; the check happens at the receiver after
    // decryption has succeeded.
    EXPECT_EQ(relay->decapsulate(client_encap(p), out).kind, ResultKind::Rejected);
  }
}

TEST_F(WireguardEngine, ReportsNothingToSendWhenTheOutputBufferIsTooSmall) {
  // An initiation needs 148 bytes, and a 100-byte packet needs 112 after padding plus 32 for
  // header and tag, so neither fits.
  std::vector<std::uint8_t> tiny(100);
  EXPECT_EQ(client->handshake_initiation(tiny, false).kind, ResultKind::Rejected);
  // Asks for an initiation again, now with the large buffer, and must get one: the refused call
  // may not count as a handshake under way.
  establish();
  EXPECT_EQ(client->encapsulate(ipv4_packet(100, 1), tiny).kind, ResultKind::Rejected);
}

TEST(WireguardEngineCreate, RefusesUnusableKeysAndAMissingEnvironment) {
  FakeClock clock;
  const EngineConfig usable{key_from_seed(1), public_of(key_from_seed(2)), std::nullopt, 0, 1};
  EngineConfig low_order = usable;
  low_order.peer_public_key = Key{};
  // Each broken environment is a complete one with a single member cleared, so the refusal can be
  // traced to that member.
  EngineEnvironment no_wall_clock = clock.environment(1);
  no_wall_clock.wall_clock = nullptr;
  EngineEnvironment no_random = clock.environment(1);
  no_random.random = nullptr;
  struct Case {
    const char* name;
    EngineConfig config;
    EngineEnvironment environment;
    const char* error;
  } cases[] = {
      {"low-order peer key", low_order, clock.environment(1), "low-order"},
      {"no clock", usable, {nullptr, clock.wall_clock(), seeded_random(1)}, "needs a clock"},
      {"no wall clock", usable, no_wall_clock, "needs a clock"},
      {"no random source", usable, no_random, "needs a clock"},
  };
  for (const Case& c : cases) {
    auto engine = create_engine(c.config, c.environment);
    ASSERT_FALSE(engine) << c.name;
    // Only a fragment of the message is compared, which leaves the rest of its wording free.
    EXPECT_NE(engine.error().find(c.error), std::string::npos) << c.name << ": " << engine.error();
  }
  // The unchanged configuration has to succeed, which shows that every refusal above comes from
  // the one part that was altered.
  EXPECT_TRUE(create_engine(usable, clock.environment(1))) << "the complete environment";
}

}  // namespace
}  // namespace velkar::wg::testing
