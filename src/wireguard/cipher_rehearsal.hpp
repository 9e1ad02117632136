#pragma once
// Seals and opens a game-sized scratch packet, so that the cipher's code and
// tables are back in the caches just before a real packet needs them. It has a
// key and a handle of its own: the session's keys are never used here, since
// their nonces may be spent only on real packets.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "wireguard/aead.hpp"

namespace velkar::wg {

class CipherRehearsal {
 public:
  // Absent when the crypto library is unusable.
  static std::optional<CipherRehearsal> create();
  void run();

 private:
  explicit CipherRehearsal(Aead aead) : aead_(std::move(aead)) {}

  // A 120-byte game payload in its IPv4 and UDP headers.
  static constexpr std::size_t kPacketSize = 148;
  Aead aead_;
  std::array<std::uint8_t, kPacketSize + kTagSize> sealed_{};
  std::array<std::uint8_t, kPacketSize> opened_{};
};

}  // namespace velkar::wg
