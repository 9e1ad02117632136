/*
 * Creates and reads WireGuard keys and wipes their bytes after use. A new pair is random bytes
 * plus the public text derived from them; key text goes the other way, from base64 to a fixed
 * array. Failures come back as error text, and temporary secret buffers are wiped on the way out.
 */
#include "config/keys.hpp"

#include <fmt/format.h>

#include "platform/os.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "wireguard/crypto.hpp"

namespace velkar {

KeyPair::~KeyPair() { wipe_secret(private_key); }

void wipe_secret(std::span<std::uint8_t> bytes) { wg::secure_wipe(bytes); }

std::expected<std::string, std::string> public_key_text(const wg::Key& private_key) {
  auto public_key = wg::x25519_base(private_key);
  if (!public_key) return std::unexpected(std::string("X25519 public key derivation failed"));
  return base64_encode(*public_key);
}

std::expected<KeyPair, std::string> generate_keypair() {
  KeyPair pair;
  if (auto random = os::random_bytes(pair.private_key); !random) return std::unexpected(random.error());
  auto public_key = public_key_text(pair.private_key);
  if (!public_key) return std::unexpected(public_key.error());
  pair.public_key = std::move(*public_key);
  // The result receives a copy, as a class with its own destructor gets no implicit move; the
  // local pair is then wiped, as it is on the error returns above.
  return pair;
}

std::expected<wg::Key, std::string> decode_key(std::string_view text, std::string_view label) {
  auto decoded = base64_decode(trim(text));
  if (!decoded) return std::unexpected(fmt::format("invalid base64 for {}: {}", label, decoded.error()));
  // Declared after the decoded buffer, so it runs first and wipes the bytes on both the size error
  // and success. The returned array is the caller's to wipe.
  struct Wiper {
    std::vector<std::uint8_t>& bytes;
    ~Wiper() { wipe_secret(bytes); }
  } wiper{*decoded};
  if (decoded->size() != 32) return std::unexpected(fmt::format("{} must decode to 32 bytes, got {}", label, decoded->size()));
  wg::Key key{};
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

}  // namespace velkar
