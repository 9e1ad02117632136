#pragma once
// Packets waiting for a session. Fixed number of slots whose buffers are kept, so
// after warm-up queueing allocates nothing; when full the oldest packet goes.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velkar::wg {

class PacketQueue {
 public:
  static constexpr std::size_t kCapacity = 128;

  void push(std::span<const std::uint8_t> packet);
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> front() const { return slots_[head_]; }
  void pop();
  void clear();

 private:
  std::array<std::vector<std::uint8_t>, kCapacity> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace velkar::wg
