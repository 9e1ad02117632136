#include "wireguard/packet_queue.hpp"

#include "wireguard/crypto.hpp"

namespace velkar::wg {

void PacketQueue::push(std::span<const std::uint8_t> packet) {
  if (size_ == kCapacity) pop();
  auto& slot = slots_[(head_ + size_) % kCapacity];
  slot.assign(packet.begin(), packet.end());
  ++size_;
}

void PacketQueue::pop() {
  if (size_ == 0) return;
  // Plaintext packets should not linger in memory after they are gone.
  secure_wipe(slots_[head_]);
  slots_[head_].clear();
  head_ = (head_ + 1) % kCapacity;
  --size_;
}

void PacketQueue::clear() {
  while (!empty()) pop();
}

}  // namespace velkar::wg
