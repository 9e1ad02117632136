#pragma once
// Two engines wired back to back in memory: the client (as the program uses it)
// and a relay, on one fake clock, with deterministic randomness.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "wireguard/crypto.hpp"
#include "wireguard/engine.hpp"

namespace velkar::wg::testing {

using Bytes = std::vector<std::uint8_t>;

// xorshift: reproducible "randomness" for ephemeral keys and jitter.
inline RandomSource seeded_random(std::uint64_t seed) {
  auto state = std::make_shared<std::uint64_t>(seed | 1);
  return [state](std::span<std::uint8_t> out) {
    for (auto& b : out) {
      *state ^= *state << 13;
      *state ^= *state >> 7;
      *state ^= *state << 17;
      b = static_cast<std::uint8_t>(*state);
    }
    return true;
  };
}

struct FakeClock {
  std::chrono::nanoseconds now{std::chrono::hours(1)};
  void advance(std::chrono::nanoseconds d) { now += d; }
  Clock clock() {
    return [this] { return now; };
  }
  // Calendar time that moves with the fake clock from a fixed date.
  WallClock wall_clock() {
    return [this] { return std::chrono::system_clock::time_point(std::chrono::hours(480000)) + now; };
  }
  EngineEnvironment environment(std::uint64_t seed) { return {clock(), wall_clock(), seeded_random(seed)}; }
};

inline Key key_from_seed(std::uint8_t seed) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + 1);
  return key;
}

inline Key public_of(const Key& private_key) { return *x25519_base(private_key); }

// An IPv4 packet of the given total size whose payload bytes follow the tag.
inline Bytes ipv4_packet(std::size_t size, std::uint8_t tag) {
  Bytes p(size, 0);
  p[0] = 0x45;
  p[2] = static_cast<std::uint8_t>(size >> 8);
  p[3] = static_cast<std::uint8_t>(size);
  p[9] = 17;
  for (std::size_t i = 20; i < size; ++i) p[i] = static_cast<std::uint8_t>(tag + i);
  return p;
}

inline Bytes ipv6_packet(std::size_t payload, std::uint8_t tag) {
  Bytes p(40 + payload, 0);
  p[0] = 0x60;
  p[4] = static_cast<std::uint8_t>(payload >> 8);
  p[5] = static_cast<std::uint8_t>(payload);
  for (std::size_t i = 40; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(tag ^ i);
  return p;
}

inline Bytes copy(const Result& r) { return Bytes(r.data.begin(), r.data.end()); }

inline std::uint32_t message_type(const Bytes& datagram) { return datagram.empty() ? 0 : datagram[0]; }

class EnginePair : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kClientIndex = 0x1000;
  static constexpr std::uint32_t kRelayIndex = 0x2000;

  void SetUp() override { create_engines({}, {}, 0); }

  void create_engines(std::optional<Key> client_psk, std::optional<Key> relay_psk, std::uint16_t keepalive) {
    client_private = key_from_seed(1);
    relay_private = key_from_seed(2);
    EngineConfig c{client_private, public_of(relay_private), client_psk, keepalive, kClientIndex};
    EngineConfig r{relay_private, public_of(client_private), relay_psk, 0, kRelayIndex};
    client = std::move(*create_engine(c, clock.environment(11)));
    relay = std::move(*create_engine(r, clock.environment(22)));
  }

  Bytes client_encap(const Bytes& packet) { return copy(expect_send(client->encapsulate(packet, out))); }
  Bytes relay_encap(const Bytes& packet) { return copy(expect_send(relay->encapsulate(packet, out))); }

  static Result expect_send(Result r) {
    EXPECT_EQ(r.kind, ResultKind::SendToRelay);
    return r;
  }

  // Feeds a datagram and drains: every datagram the engine wants sent, and every
  // packet it delivers, in order. The first result kind is kept.
  struct Outcome {
    ResultKind first = ResultKind::Idle;
    std::vector<Bytes> sent;
    std::vector<Bytes> delivered;
  };
  Outcome feed(Engine& engine, const Bytes& datagram) {
    Outcome o;
    Result r = engine.decapsulate(datagram, out);
    o.first = r.kind;
    for (int guard = 0; guard < 1000; ++guard) {
      if (r.kind == ResultKind::SendToRelay) {
        o.sent.push_back(copy(r));
      } else if (r.kind == ResultKind::DeliverIPv4 || r.kind == ResultKind::DeliverIPv6) {
        o.delivered.push_back(copy(r));
        if (r.kind == ResultKind::DeliverIPv6) break;
      } else {
        break;
      }
      r = engine.decapsulate({}, out);
    }
    return o;
  }

  // Delivers datagrams back and forth until both sides are quiet; returns what
  // each side delivered.
  struct Exchange {
    std::vector<Bytes> to_client_delivered;
    std::vector<Bytes> to_relay_delivered;
  };
  Exchange run(std::vector<Bytes> to_relay, std::vector<Bytes> to_client = {}) {
    Exchange e;
    for (int round = 0; round < 20 && (!to_relay.empty() || !to_client.empty()); ++round) {
      std::vector<Bytes> next_to_client, next_to_relay;
      for (const auto& d : to_relay) {
        auto o = feed(*relay, d);
        next_to_client.insert(next_to_client.end(), o.sent.begin(), o.sent.end());
        e.to_relay_delivered.insert(e.to_relay_delivered.end(), o.delivered.begin(), o.delivered.end());
      }
      for (const auto& d : to_client) {
        auto o = feed(*client, d);
        next_to_relay.insert(next_to_relay.end(), o.sent.begin(), o.sent.end());
        e.to_client_delivered.insert(e.to_client_delivered.end(), o.delivered.begin(), o.delivered.end());
      }
      to_relay = std::move(next_to_relay);
      to_client = std::move(next_to_client);
    }
    return e;
  }

  // A complete handshake started by the client, with nothing queued.
  void establish() {
    Result r = client->handshake_initiation(out, false);
    ASSERT_EQ(r.kind, ResultKind::SendToRelay);
    run({copy(r)});
  }

  FakeClock clock;
  Key client_private{}, relay_private{};
  std::unique_ptr<Engine> client, relay;
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(65536);
};

}  // namespace velkar::wg::testing
