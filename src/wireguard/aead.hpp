#pragma once
// ChaCha20-Poly1305 (RFC 8439) through a kept libgcrypt handle, and
// XChaCha20-Poly1305 built from libgcrypt's ChaCha20 block.
#include <cstdint>
#include <optional>
#include <span>

#include "wireguard/crypto.hpp"

namespace velkar::wg {

inline constexpr std::size_t kTagSize = 16;

using Nonce = std::array<std::uint8_t, 12>;
// The protocol's nonce: 32 zero bits, then the counter in little-endian order.
Nonce counter_nonce(std::uint64_t counter);

// One key, many messages: the handle is opened and keyed once, so sealing and
// opening a packet allocates nothing.
class Aead {
 public:
  static std::optional<Aead> create(const Bytes32& key);
  Aead(Aead&& other) noexcept;
  Aead& operator=(Aead&& other) noexcept;
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;
  ~Aead();

  // Encrypts data in place and writes the tag.
  bool seal(const Nonce& nonce, ByteView ad, std::span<std::uint8_t> data, std::span<std::uint8_t, kTagSize> tag);
  // Decrypts sealed (ciphertext then tag) into plain (ciphertext size); false when
  // the tag does not verify, in which case plain holds no usable data.
  bool open(const Nonce& nonce, ByteView ad, ByteView sealed, std::span<std::uint8_t> plain);

 private:
  explicit Aead(void* handle) : handle_(handle) {}
  bool start(const Nonce& nonce, ByteView ad);
  void* handle_ = nullptr;  // gcry_cipher_hd_t
};

// One-shot forms for handshake fields: out = ciphertext || tag.
bool aead_seal(const Bytes32& key, const Nonce& nonce, ByteView ad, ByteView plain, std::span<std::uint8_t> out);
bool aead_open(const Bytes32& key, const Nonce& nonce, ByteView ad, ByteView sealed, std::span<std::uint8_t> plain);

// HChaCha20 of the XChaCha20 construction.
std::optional<Bytes32> hchacha20(const Bytes32& key, std::span<const std::uint8_t, 16> nonce);
bool xaead_seal(const Bytes32& key, std::span<const std::uint8_t, 24> nonce, ByteView ad, ByteView plain,
                std::span<std::uint8_t> out);
bool xaead_open(const Bytes32& key, std::span<const std::uint8_t, 24> nonce, ByteView ad, ByteView sealed,
                std::span<std::uint8_t> plain);

}  // namespace velkar::wg
