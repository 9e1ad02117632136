#pragma once
// WireGuard key material: the client's per-session key pair and the reading of
// key text (base64 of 32 bytes).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "wireguard/key.hpp"

namespace velkar {

struct KeyPair {
  wg::Key private_key{};  // random bytes as received; clamped only when used
  std::string public_key;  // base64 of X25519(clamp(private_key), 9), 44 characters
  ~KeyPair();              // wipes private_key
};

// Fresh key pair from the system generator (BCryptGenRandom / getrandom).
std::expected<KeyPair, std::string> generate_keypair();

// Trims the text, decodes strict base64 and requires 32 bytes. Errors:
// "invalid base64 for {label}: {decoder description}",
// "{label} must decode to 32 bytes, got {n}".
std::expected<wg::Key, std::string> decode_key(std::string_view text, std::string_view label);

// base64 of X25519(clamp(private_key), 9), or an error from the crypto library.
std::expected<std::string, std::string> public_key_text(const wg::Key& private_key);

// Overwrites secret bytes in a way the optimiser keeps.
void wipe_secret(std::span<std::uint8_t> bytes);

}  // namespace velkar
