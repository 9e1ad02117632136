#pragma once
// MAC1/MAC2 of handshake messages and the cookie-reply mechanism that lets a
// responder under load demand proof of the sender's address.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "wireguard/crypto.hpp"
#include "wireguard/messages.hpp"

namespace velkar::wg {

using Cookie = Bytes16;

// Writes mac1 (and mac2 from the cookie, else zeros) into a handshake message
// whose MAC fields sit at mac1_offset and mac1_offset + 16 at its end.
void write_macs(std::span<std::uint8_t> message, const Bytes32& mac1_key, const std::optional<Cookie>& cookie);
bool mac1_valid(std::span<const std::uint8_t> message, const Bytes32& mac1_key);
bool mac2_valid(std::span<const std::uint8_t> message, const Cookie& cookie);

// The cookie inside a cookie reply; mac1 is the MAC1 of the message it answers.
std::optional<Cookie> read_cookie_reply(std::span<const std::uint8_t, cookie_reply::kSize> message,
                                        const Bytes32& cookie_key, const Bytes16& mac1);

// The responder's side: a secret that changes every two minutes, from which the
// cookie of a source address is derived.
class CookieGenerator {
 public:
  CookieGenerator(const Bytes32& cookie_key, const Bytes32& secret) : cookie_key_(cookie_key), secret_(secret) {}
  Cookie cookie_for(std::span<const std::uint8_t> source_address) const;
  // Fills a cookie reply to a handshake message (its mac1 is the associated data).
  bool write_reply(std::span<const std::uint8_t> message, std::uint32_t receiver_index,
                   std::span<const std::uint8_t> source_address, std::span<const std::uint8_t, 24> nonce,
                   std::span<std::uint8_t, cookie_reply::kSize> reply) const;

 private:
  Bytes32 cookie_key_;
  Secret<32> secret_;
};

}  // namespace velkar::wg
