/*
 * Keeps a ring of bit blocks, one bit per counter, and the highest counter accepted; accept
 * repeats the would_accept test, then clears the blocks it moves into and sets the bit.
 */
#include "wireguard/replay_window.hpp"

namespace velkar::wg {

bool ReplayWindow::would_accept(std::uint64_t counter, std::uint64_t limit) const {
  if (counter >= limit) return false;
  if (counter > last_) return true;
  // With 64 blocks of 64 bits the limit is 4032, so an older counter lies at most 63 blocks back
  // and never shares a slot with the newest block.
  if (last_ - counter > kWindowSize) return false;
  const std::uint64_t bit = std::uint64_t{1} << (counter % kBlockBits);
  return (ring_[(counter / kBlockBits) % kBlocks] & bit) == 0;
}

bool ReplayWindow::accept(std::uint64_t counter, std::uint64_t limit) {
  if (!would_accept(counter, limit)) return false;
  if (counter > last_) {
    // Clear the blocks the window slides over (all of them after a long jump).
    const std::uint64_t current = last_ / kBlockBits;
    // From 130 (block 2) to 200 (block 3) advance is 1 and only slot 3 is cleared.
    std::uint64_t advance = counter / kBlockBits - current;
    if (advance > kBlocks) advance = kBlocks;
    for (std::uint64_t i = 1; i <= advance; ++i) ring_[(current + i) % kBlocks] = 0;
    last_ = counter;
  }
  ring_[(counter / kBlockBits) % kBlocks] |= std::uint64_t{1} << (counter % kBlockBits);
  return true;
}

}  // namespace velkar::wg
