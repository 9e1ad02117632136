/*
 * Seals and opens messages with ChaCha20-Poly1305 through libgcrypt, and adds a form with a
 * 24-byte nonce by deriving a subkey first. An Aead owns one keyed cipher handle and can serve
 * many messages: each seal() or open() runs start() for the nonce and associated data, processes
 * the data in one call, and finishes with the tag. The free functions set up an Aead for a single
 * message. Failures come back as false or an empty optional.
 */
#include "wireguard/aead.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <utility>

namespace velkar::wg {
namespace {

gcry_cipher_hd_t as_handle(void* handle) { return static_cast<gcry_cipher_hd_t>(handle); }

// Built byte by byte, so the result depends on neither the host's byte order nor the pointer's
// alignment.
std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void store_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// XChaCha20 is ChaCha20 under the HChaCha20 subkey, with 4 zero bytes and the
// 24-byte nonce's last 8 bytes as the 12-byte nonce.
struct XKey {
  Secret<32> key;
  Nonce nonce{};
};

std::optional<XKey> derive_xkey(const Bytes32& key, std::span<const std::uint8_t, 24> nonce) {
  auto subkey = hchacha20(key, nonce.first<16>());
  if (!subkey) return std::nullopt;
  XKey x;
  x.key.bytes = *subkey;
  // The subkey now lives in x.key; without the wipe a second copy would stay behind in memory.
  secure_wipe(*subkey);
  std::copy(nonce.begin() + 16, nonce.end(), x.nonce.begin() + 4);
  return x;
}

}  // namespace

// Bytes 0 to 3 stay zero and the counter follows in little-endian order: 0x0102 puts 02 in byte 4
// and 01 in byte 5. A counter must not repeat under the same key, because ChaCha20 would then
// produce the same key stream twice.
Nonce counter_nonce(std::uint64_t counter) {
  Nonce nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

// A created Aead always has its key set: when setting the key fails, the open handle is closed
// here, as no object owns it yet.
std::optional<Aead> Aead::create(const Bytes32& key) {
  if (!crypto_ready()) return std::nullopt;
  gcry_cipher_hd_t handle = nullptr;
  if (gcry_cipher_open(&handle, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0) return std::nullopt;
  if (gcry_cipher_setkey(handle, key.data(), key.size()) != 0) {
    gcry_cipher_close(handle);
    return std::nullopt;
  }
  return Aead(handle);
}

// The source is left with a null handle, so its destructor closes nothing and its seal() and
// open() return false.
Aead::Aead(Aead&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Aead& Aead::operator=(Aead&& other) noexcept {
  // Without this test a self-move would close the handle and then keep it.
  if (this != &other) {
    if (handle_) gcry_cipher_close(as_handle(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Aead::~Aead() {
  // gcry_cipher_close wipes the key schedule.
  if (handle_) gcry_cipher_close(as_handle(handle_));
}

// Begins a new message under the key already set; seal() and open() check the handle before they
// call it. The order is fixed: nonce, associated data, then the final mark, which tells libgcrypt
// that the next encrypt or decrypt call is the last. The whole message must therefore go through
// in that one call.
bool Aead::start(const Nonce& nonce, ByteView ad) {
  if (gcry_cipher_setiv(as_handle(handle_), nonce.data(), nonce.size()) != 0) return false;
  if (!ad.empty() && gcry_cipher_authenticate(as_handle(handle_), ad.data(), ad.size()) != 0) return false;
  return gcry_cipher_final(as_handle(handle_)) == 0;
}

bool Aead::seal(const Nonce& nonce, ByteView ad, std::span<std::uint8_t> data,
                std::span<std::uint8_t, kTagSize> tag) {
  if (!handle_ || !start(nonce, ad)) return false;
  // A null input of length 0 makes libgcrypt encrypt the buffer in place, so the plaintext is
  // overwritten.
  if (gcry_cipher_encrypt(as_handle(handle_), data.data(), data.size(), nullptr, 0) != 0) return false;
  return gcry_cipher_gettag(as_handle(handle_), tag.data(), tag.size()) == 0;
}

bool Aead::open(const Nonce& nonce, ByteView ad, ByteView sealed, std::span<std::uint8_t> plain) {
  // The size test stands before the subtraction, which would otherwise wrap around. A message of
  // exactly kTagSize bytes is valid in form: an empty plaintext with its tag.
  if (!handle_ || sealed.size() < kTagSize || plain.size() < sealed.size() - kTagSize) return false;
  const std::size_t length = sealed.size() - kTagSize;
  if (!start(nonce, ad)) return false;
  // Writes to plain before the tag has been checked, so the caller may use plain only when open()
  // returns true.
  if (gcry_cipher_decrypt(as_handle(handle_), plain.data(), length, sealed.data(), length) != 0) return false;
  // The library compares the tag in constant time.
  return gcry_cipher_checktag(as_handle(handle_), sealed.data() + length, kTagSize) == 0;
}

bool aead_seal(const Bytes32& key, const Nonce& nonce, ByteView ad, ByteView plain, std::span<std::uint8_t> out) {
  // out receives the ciphertext and, directly after it, the tag: 100 bytes of plaintext fill 100 +
  // kTagSize bytes, and anything beyond that is left untouched.
  if (out.size() < plain.size() + kTagSize) return false;
  auto aead = Aead::create(key);
  if (!aead) return false;
  std::copy(plain.begin(), plain.end(), out.begin());
  return aead->seal(nonce, ad, out.first(plain.size()), out.subspan(plain.size()).first<kTagSize>());
}

bool aead_open(const Bytes32& key, const Nonce& nonce, ByteView ad, ByteView sealed, std::span<std::uint8_t> plain) {
  auto aead = Aead::create(key);
  // The buffer sizes are checked inside open().
  return aead && aead->open(nonce, ad, sealed, plain);
}

std::optional<Bytes32> hchacha20(const Bytes32& key, std::span<const std::uint8_t, 16> nonce) {
  if (!crypto_ready()) return std::nullopt;
  // libgcrypt has no HChaCha20 and silently ignores a 24-byte nonce. A 16-byte IV
  // fills state words 12..15 (counter and nonce) directly, so one ChaCha20 block
  // over zeros is the permuted state plus the input state; subtracting the known
  // input words (constants and nonce) leaves HChaCha20's output words.
  gcry_cipher_hd_t handle = nullptr;
  if (gcry_cipher_open(&handle, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_STREAM, 0) != 0) return std::nullopt;
  std::array<std::uint8_t, 64> block{};
  bool ok = gcry_cipher_setkey(handle, key.data(), key.size()) == 0 &&
            gcry_cipher_setiv(handle, nonce.data(), nonce.size()) == 0 &&
            gcry_cipher_encrypt(handle, block.data(), block.size(), nullptr, 0) == 0;
  // Closed before the result is examined, so the failure path releases the handle too.
  gcry_cipher_close(handle);
  if (!ok) return std::nullopt;
  static constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  Bytes32 out{};
  for (int i = 0; i < 4; ++i) {
    // Output words 0 to 3 come from block words 0 to 3, and words 4 to 7 from block words 12 to
    // 15, which start at byte 48. Unsigned subtraction wraps modulo 2^32 and so exactly undoes the
    // cipher's final addition.
    store_le32(out.data() + 4 * i, load_le32(block.data() + 4 * i) - kSigma[i]);
    store_le32(out.data() + 16 + 4 * i, load_le32(block.data() + 48 + 4 * i) - load_le32(nonce.data() + 4 * i));
  }
  // The block and the nonce together give the subkey, so the block is as secret as the key.
  secure_wipe(block);
  return out;
}

// Has the same output layout as aead_seal(); the nonce is not part of it, so the opener must get
// it separately.
bool xaead_seal(const Bytes32& key, std::span<const std::uint8_t, 24> nonce, ByteView ad, ByteView plain,
                std::span<std::uint8_t> out) {
  auto x = derive_xkey(key, nonce);
  if (!x || out.size() < plain.size() + kTagSize) return false;
  auto aead = Aead::create(x->key.bytes);
  if (!aead) return false;
  std::copy(plain.begin(), plain.end(), out.begin());
  return aead->seal(x->nonce, ad, out.first(plain.size()), out.subspan(plain.size()).first<kTagSize>());
}

// The first 16 nonce bytes act through the subkey and the last 8 through the inner nonce, so a
// change in any of the 24 makes the tag check fail.
bool xaead_open(const Bytes32& key, std::span<const std::uint8_t, 24> nonce, ByteView ad, ByteView sealed,
                std::span<std::uint8_t> plain) {
  auto x = derive_xkey(key, nonce);
  if (!x) return false;
  auto aead = Aead::create(x->key.bytes);
  if (!aead) return false;
  return aead->open(x->nonce, ad, sealed, plain);
}

}  // namespace velkar::wg
