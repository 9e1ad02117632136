#pragma once
// Sliding window of received transport counters (the bitmap scheme of RFC 6479):
// a counter is accepted once, and only while it is within the window of the
// highest counter seen.
#include <array>
#include <cstdint>

namespace velkar::wg {

class ReplayWindow {
 public:
  static constexpr std::uint64_t kBlockBits = 64;
  static constexpr std::uint64_t kBlocks = 64;
  // One block is always being reused for the newest counters.
  static constexpr std::uint64_t kWindowSize = (kBlocks - 1) * kBlockBits;

  // Whether accept would take the counter; changes nothing (for a check before
  // the packet is authenticated).
  bool would_accept(std::uint64_t counter, std::uint64_t limit) const;
  // Records the counter; false for a repeat, a counter too old or at/over limit.
  bool accept(std::uint64_t counter, std::uint64_t limit);

 private:
  std::array<std::uint64_t, kBlocks> ring_{};
  std::uint64_t last_ = 0;
};

}  // namespace velkar::wg
