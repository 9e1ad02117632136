// Cost of the WireGuard engine on one core: transport sealing and opening per
// packet size, and one complete handshake. Heap allocations per packet are
// counted and reported (expected: 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/os.hpp"
#include "wireguard/crypto.hpp"
#include "wireguard/engine.hpp"

namespace {
// Times two WireGuard engines that hand messages to each other in memory, with no socket or TUN
// device in between. Each benchmark builds a Pair, and the transport ones complete a handshake
// first because sealing needs a session. The replaced operator new counts the program's heap
// allocations, and the round-trip benchmark spreads the growth of that count over its iterations.
std::atomic<std::uint64_t> g_allocations{0};
}

void* operator new(std::size_t size) {
  // Relaxed is enough: the count orders no other memory access.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// GCC pairs the replaced operator new with the built-in one when it checks frees.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using velkar::wg::Key;
using velkar::wg::ResultKind;

// Fixed keys make runs repeatable: seed 1 gives the bytes 1, 4, 7 and so on.
Key make_key(std::uint8_t seed) {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 3);
  return k;
}

struct Pair {
  // Both engines read this clock; each handshake moves it on by a second so the
  // relay's flood guard (20 ms between initiations) never interferes.
  std::shared_ptr<std::chrono::nanoseconds> now = std::make_shared<std::chrono::nanoseconds>(std::chrono::hours(1));
  std::unique_ptr<velkar::wg::Engine> client, relay;
  std::vector<std::uint8_t> a = std::vector<std::uint8_t>(65536), b = std::vector<std::uint8_t>(65536);

  Pair() {
    const Key cp = make_key(1), rp = make_key(2);
    // The lambda holds its own shared_ptr to the clock, so both engines see handshake() move it
    // and it lives as long as they need it.
    const velkar::wg::EngineEnvironment environment{
        [t = now] { return *t; }, [] { return std::chrono::system_clock::now(); },
        [](std::span<std::uint8_t> out) { return velkar::os::random_bytes(out).has_value(); }};
    client = std::move(*velkar::wg::create_engine({cp, *velkar::wg::x25519_base(rp), std::nullopt, 0, 1}, environment));
    relay = std::move(*velkar::wg::create_engine({rp, *velkar::wg::x25519_base(cp), std::nullopt, 0, 2}, environment));
  }

  // Initiation, response, confirming keepalive.
  bool handshake(bool force) {
    *now += std::chrono::seconds(1);
    // Each step writes to the other buffer than the one its input was written to, so a message is
    // not overwritten while it is being read.
    auto init = client->handshake_initiation(a, force);
    if (init.kind != ResultKind::SendToRelay) return false;
    auto response = relay->decapsulate(init.data, b);
    if (response.kind != ResultKind::SendToRelay) return false;
    auto keepalive = client->decapsulate(response.data, a);
    if (keepalive.kind != ResultKind::SendToRelay) return false;
    // A keepalive carries no packet, so success at the relay is Idle and not a delivery.
    return relay->decapsulate(keepalive.data, b).kind == ResultKind::Idle;
  }
};

std::vector<std::uint8_t> ipv4_packet(std::size_t size) {
  std::vector<std::uint8_t> p(size, 0xab);
  // Version 4 with a 20-byte header, then the total length, high byte first: 1400 is stored as
  // 0x05, 0x78. WireGuard pads plaintext to a multiple of 16, so this field is what tells 100
  // bytes from the padded 112.
  p[0] = 0x45;
  p[2] = static_cast<std::uint8_t>(size >> 8);
  p[3] = static_cast<std::uint8_t>(size);
  return p;
}

void BM_EncapsulateDecapsulate(benchmark::State& state) {
  Pair pair;
  if (!pair.handshake(false)) return state.SkipWithError("handshake failed");
  const auto packet = ipv4_packet(static_cast<std::size_t>(state.range(0)));
  // Read after the handshake and the packet are made, so their allocations stay out of the
  // per-packet figure.
  const std::uint64_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    auto sealed = pair.client->encapsulate(packet, pair.a);
    auto opened = pair.relay->decapsulate(sealed.data, pair.b);
    if (opened.kind != ResultKind::DeliverIPv4) return state.SkipWithError("packet lost");
    benchmark::DoNotOptimize(opened.data.data());
  }
  state.counters["pps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs_per_packet"] =
      static_cast<double>(g_allocations.load() - allocations_before) / static_cast<double>(state.iterations());
  // Counts the plaintext packet once per round trip, without WireGuard's header, padding or tag.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncapsulateDecapsulate)->Arg(100)->Arg(1400);

void BM_Encapsulate(benchmark::State& state) {
  Pair pair;
  if (!pair.handshake(false)) return state.SkipWithError("handshake failed");
  const auto packet = ipv4_packet(static_cast<std::size_t>(state.range(0)));
  // Nothing here moves the Pair's clock, so the session does not age however many packets are
  // sealed.
  for (auto _ : state) {
    auto sealed = pair.client->encapsulate(packet, pair.a);
    benchmark::DoNotOptimize(sealed.data.data());
  }
  state.counters["pps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Encapsulate)->Arg(100)->Arg(1400);

void BM_FullHandshake(benchmark::State& state) {
  Pair pair;
  // The Pair is built once, outside the timing, and reused, so every handshake after the first
  // starts with a session already in place.
  for (auto _ : state) {
    if (!pair.handshake(true)) return state.SkipWithError("handshake failed");
  }
}
BENCHMARK(BM_FullHandshake)->Unit(benchmark::kMicrosecond);

}  // namespace
