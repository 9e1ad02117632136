#pragma once
// The primitives of the protocol, all from libgcrypt: X25519, BLAKE2s (plain,
// keyed, HMAC), plus the two helpers every secret needs (wipe, constant-time
// equality).
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

namespace velkar::wg {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes16 = std::array<std::uint8_t, 16>;
using ByteView = std::span<const std::uint8_t>;

// Initialises libgcrypt once (thread-safe); false when the library is unusable.
bool crypto_ready();

// X25519(clamp(scalar), point). Absent on a library failure or an all-zero
// result (the peer gave a low-order point).
std::optional<Bytes32> x25519(const Bytes32& scalar, const Bytes32& point);
std::optional<Bytes32> x25519_base(const Bytes32& scalar);

// BLAKE2s-256 over the concatenated parts.
Bytes32 blake2s(std::initializer_list<ByteView> parts);
// Keyed BLAKE2s with a 16-byte digest (the protocol's MAC).
Bytes16 blake2s_mac(ByteView key, std::initializer_list<ByteView> parts);
// HMAC over BLAKE2s-256 (block size 64).
Bytes32 hmac_blake2s(ByteView key, std::initializer_list<ByteView> parts);

void secure_wipe(std::span<std::uint8_t> bytes);
bool equal_constant_time(ByteView a, ByteView b);

// Wipes on destruction; for stack copies of secrets.
template <std::size_t N>
struct Secret {
  std::array<std::uint8_t, N> bytes{};
  Secret() = default;
  explicit Secret(const std::array<std::uint8_t, N>& value) : bytes(value) {}
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  ~Secret() { secure_wipe(bytes); }
};

}  // namespace velkar::wg
