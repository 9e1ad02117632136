// What one game packet's seal costs the tunnel thread when it comes after a gap,
// as it does in a game flow (60-128 packets a second), against back to back (what
// wireguard_bench measures). While the thread waits, whatever else runs on the
// machine takes the caches, so the seal after a long gap pays for fetching the
// cipher's code and state again; a spinning wait shows whether keeping the CPU
// busy (a busy-poll) would keep them warm.
//
//   tunnel_cold_seal [SIZE] [COUNT]    (148 bytes: a 120-byte game payload; 300)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "wireguard/aead.hpp"
#include "wireguard/crypto.hpp"

namespace {

long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000L + t.tv_nsec;
}

void spin_for(long ns) {
  const long until = now_ns() + ns;
  while (now_ns() < until) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::puts("usage: tunnel_cold_seal [SIZE] [COUNT]");
    return 0;
  }
  const std::size_t size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 148;
  const int count = argc > 2 ? std::atoi(argv[2]) : 300;
  if (size == 0 || size > 65000 || count <= 0) {
    std::fputs("usage: tunnel_cold_seal [SIZE] [COUNT]\n", stderr);
    return 2;
  }
  if (!velkar::wg::crypto_ready()) return 1;
  velkar::wg::Bytes32 key{};
  key[0] = 1;
  auto aead = velkar::wg::Aead::create(key);
  if (!aead) return 1;
  std::vector<std::uint8_t> packet(size);
  std::array<std::uint8_t, velkar::wg::kTagSize> tag{};
  std::uint64_t counter = 0;

  std::printf("seal of a %zu-byte packet, us (median, p90 of %d)\n", size, count);
  struct Gap {
    const char* how;
    long ns;
    bool spin;
  };
  for (const Gap gap : {Gap{"back to back", 0, false}, Gap{"after sleeping 0.1 ms", 100'000, false},
                        Gap{"after sleeping 1 ms", 1'000'000, false}, Gap{"after sleeping 16 ms", 16'000'000, false},
                        Gap{"after spinning 16 ms", 16'000'000, true}}) {
    std::vector<long> took;
    for (int i = 0; i < count; ++i) {
      if (gap.spin) {
        spin_for(gap.ns);
      } else if (gap.ns > 0) {
        usleep(static_cast<useconds_t>(gap.ns / 1000));
      }
      const long start = now_ns();
      aead->seal(velkar::wg::counter_nonce(counter++), {}, packet, tag);
      took.push_back(now_ns() - start);
    }
    std::sort(took.begin(), took.end());
    std::printf("  %-24s %7.2f %7.2f\n", gap.how, took[took.size() / 2] / 1e3, took[took.size() * 9 / 10] / 1e3);
  }
  return 0;
}
