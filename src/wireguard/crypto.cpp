/*
 * Wraps libgcrypt for the protocol's key agreement, hashes and MACs. The functions that use the
 * library call crypto_ready first, so its setup runs before any primitive. Hash input comes as a
 * list of views that are hashed in order as if joined, without building a joined copy.
 */
#include "wireguard/crypto.hpp"

#include <gcrypt.h>

#include <vector>

namespace velkar::wg {
namespace {

bool initialise_library() {
  // The minimum version that has gcry_ecc_mul_point and BLAKE2s.
  if (!gcry_check_version("1.9.0")) return false;
  // Secure memory is only for libgcrypt's own key objects, which we never create;
  // disabling it keeps the library from warning on first use.
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  // Has to come after the other settings, since it declares the library's setup complete.
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  return true;
}

// X25519 clamping: clears the low three bits and the top bit, then sets bit 254. A last byte of
// 0xFF becomes 0x7F, and 0x00 becomes 0x40.
void clamp(Bytes32& scalar) {
  scalar[0] &= 248;
  scalar[31] &= 127;
  scalar[31] |= 64;
}

bool all_zero(const Bytes32& value) {
  std::uint8_t acc = 0;
  for (std::uint8_t b : value) acc |= b;
  return acc == 0;
}

// gcry_buffer_t wants non-const pointers; libgcrypt only reads them.
void append_parts(std::vector<gcry_buffer_t>& iov, std::initializer_list<ByteView> parts) {
  for (ByteView part : parts) {
    gcry_buffer_t buffer{};
    buffer.size = part.size();
    buffer.len = part.size();
    buffer.data = const_cast<std::uint8_t*>(part.data());
    iov.push_back(buffer);
  }
}

}  // namespace

bool crypto_ready() {
  // A static local is initialised once even with concurrent callers. A failure is kept as well, so
  // the setup is not retried.
  static const bool ready = initialise_library();
  return ready;
}

std::optional<Bytes32> x25519(const Bytes32& scalar, const Bytes32& point) {
  if (!crypto_ready()) return std::nullopt;
  Secret<32> clamped(scalar);
  clamp(clamped.bytes);
  Bytes32 result{};
  if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, result.data(), clamped.bytes.data(), point.data()) != 0) {
    return std::nullopt;
  }
  // libgcrypt returns zeros without an error for low-order points.
  if (all_zero(result)) return std::nullopt;
  return result;
}

std::optional<Bytes32> x25519_base(const Bytes32& scalar) {
  Bytes32 base{};
  base[0] = 9;
  return x25519(scalar, base);
}

Bytes32 blake2s(std::initializer_list<ByteView> parts) {
  crypto_ready();
  std::vector<gcry_buffer_t> iov;
  iov.reserve(parts.size());
  append_parts(iov, parts);
  Bytes32 out{};
  gcry_md_hash_buffers(GCRY_MD_BLAKE2S_256, 0, out.data(), iov.data(), static_cast<int>(iov.size()));
  return out;
}

Bytes16 blake2s_mac(ByteView key, std::initializer_list<ByteView> parts) {
  crypto_ready();
  Bytes16 out{};
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_BLAKE2S_128, 0) != 0) return out;
  if (gcry_md_setkey(md, key.data(), key.size()) == 0) {
    for (ByteView part : parts) gcry_md_write(md, part.data(), part.size());
    // The digest lives inside the handle, so it is copied out before the handle is closed.
    const unsigned char* digest = gcry_md_read(md, GCRY_MD_BLAKE2S_128);
    if (digest) std::copy(digest, digest + out.size(), out.begin());
  }
  gcry_md_close(md);
  return out;
}

Bytes32 hmac_blake2s(ByteView key, std::initializer_list<ByteView> parts) {
  crypto_ready();
  std::vector<gcry_buffer_t> iov;
  iov.reserve(parts.size() + 1);
  // With the HMAC flag libgcrypt takes the first buffer as the key, so the key must precede the
  // data.
  append_parts(iov, {key});
  append_parts(iov, parts);
  Bytes32 out{};
  gcry_md_hash_buffers(GCRY_MD_BLAKE2S_256, GCRY_MD_FLAG_HMAC, out.data(), iov.data(), static_cast<int>(iov.size()));
  return out;
}

void secure_wipe(std::span<std::uint8_t> bytes) {
  // Volatile keeps the compiler from dropping stores to memory that is not read again.
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

bool equal_constant_time(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  // Differences are gathered without an early exit, so the time does not show where the first one
  // lies.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

}  // namespace velkar::wg
