/*
 * Computes and checks the two MACs that end a handshake message, and builds and opens cookie
 * replies. A responder derives a cookie from the sender's address and seals it with the received
 * mac1 as associated data. The sender opens the reply with the mac1 it sent, and that cookie then
 * keys mac2 when it is passed to write_macs.
 */
#include "wireguard/cookie.hpp"

#include <algorithm>

#include "wireguard/aead.hpp"

namespace velkar::wg {
namespace {

// Both MACs are the last 32 bytes of a handshake message.
std::size_t mac1_offset(std::span<const std::uint8_t> message) { return message.size() - 2 * kMacSize; }
// For a 148-byte initiation the two offsets are 116 and 132. The subtractions are unsigned, so a
// message must hold at least 32 bytes.
std::size_t mac2_offset(std::span<const std::uint8_t> message) { return message.size() - kMacSize; }

}  // namespace

void write_macs(std::span<std::uint8_t> message, const Bytes32& mac1_key, const std::optional<Cookie>& cookie) {
  const std::size_t m1 = mac1_offset(message);
  const std::size_t m2 = mac2_offset(message);
  Bytes16 mac1 = blake2s_mac(mac1_key, {message.first(m1)});
  // mac1 must be in place before mac2 is computed, because mac2 covers every byte before itself,
  // mac1 included.
  std::copy(mac1.begin(), mac1.end(), message.begin() + m1);
  Bytes16 mac2{};
  if (cookie) mac2 = blake2s_mac(*cookie, {message.first(m2)});
  std::copy(mac2.begin(), mac2.end(), message.begin() + m2);
}

bool mac1_valid(std::span<const std::uint8_t> message, const Bytes32& mac1_key) {
  const std::size_t m1 = mac1_offset(message);
  Bytes16 expected = blake2s_mac(mac1_key, {message.first(m1)});
  return equal_constant_time(expected, message.subspan(m1, kMacSize));
}

bool mac2_valid(std::span<const std::uint8_t> message, const Cookie& cookie) {
  const std::size_t m2 = mac2_offset(message);
  Bytes16 expected = blake2s_mac(cookie, {message.first(m2)});
  return equal_constant_time(expected, message.subspan(m2, kMacSize));
}

std::optional<Cookie> read_cookie_reply(std::span<const std::uint8_t, cookie_reply::kSize> message,
                                        const Bytes32& cookie_key, const Bytes16& mac1) {
  Cookie cookie{};
  auto nonce = message.subspan<cookie_reply::kNonce, 24>();
  auto sealed = message.subspan(cookie_reply::kCookie, cookie.size() + kTagSize);
  // Opening fails unless mac1 is the one the reply was sealed with, which ties the cookie to one
  // handshake message.
  if (!xaead_open(cookie_key, nonce, mac1, sealed, cookie)) return std::nullopt;
  return cookie;
}

Cookie CookieGenerator::cookie_for(std::span<const std::uint8_t> source_address) const {
  // Recomputed from the address on each call, so no table of senders is kept.
  return blake2s_mac(secret_.bytes, {source_address});
}

bool CookieGenerator::write_reply(std::span<const std::uint8_t> message, std::uint32_t receiver_index,
                                  std::span<const std::uint8_t> source_address,
                                  std::span<const std::uint8_t, 24> nonce,
                                  std::span<std::uint8_t, cookie_reply::kSize> reply) const {
  std::fill(reply.begin(), reply.end(), std::uint8_t{0});
  store_le32(reply, static_cast<std::uint32_t>(MessageType::CookieReply));
  store_le32(reply.subspan(cookie_reply::kReceiver), receiver_index);
  std::copy(nonce.begin(), nonce.end(), reply.begin() + cookie_reply::kNonce);
  Cookie cookie = cookie_for(source_address);
  auto mac1 = message.subspan(mac1_offset(message), kMacSize);
  // The 32 bytes from kCookie to the end take the 16-byte cookie and its 16-byte tag.
  return xaead_seal(cookie_key_, nonce, mac1, cookie, reply.subspan(cookie_reply::kCookie));
}

}  // namespace velkar::wg
