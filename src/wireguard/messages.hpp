/*
 * Holds the byte offsets, sizes and limits that the protocol code shares, with the little-endian
 * loads and stores for message fields. Offsets count from the start of a message.
 */
#pragma once
// Wire layout of the four message types and the protocol's constants.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velkar::wg {

// The first four bytes of every message: the type and three zero bytes,
// read as one little-endian word.
enum class MessageType : std::uint32_t { Initiation = 1, Response = 2, CookieReply = 3, Transport = 4 };

namespace initiation {
// A sealed field takes its plaintext plus a 16-byte tag: the timestamp starts at 40 + 32 + 16 =
// 88, and mac1 at 88 + 12 + 16 = 116.
inline constexpr std::size_t kSender = 4, kEphemeral = 8, kStatic = 40, kTimestamp = 88, kMac1 = 116, kMac2 = 132,
                             kSize = 148;
}
namespace response {
// kEmpty seals no plaintext, so it is a bare tag: 44 + 16 = 60, where mac1 starts.
inline constexpr std::size_t kSender = 4, kReceiver = 8, kEphemeral = 12, kEmpty = 44, kMac1 = 60, kMac2 = 76,
                             kSize = 92;
}
namespace cookie_reply {
// The 24-byte nonce ends at 8 + 24 = 32; a 16-byte cookie and its tag then end at 64.
inline constexpr std::size_t kReceiver = 4, kNonce = 8, kCookie = 32, kSize = 64;
}
namespace transport {
inline constexpr std::size_t kReceiver = 4, kCounter = 8, kHeaderSize = 16, kMinSize = 32;
}

inline constexpr std::size_t kMacSize = 16;
inline constexpr std::size_t kTimestampSize = 12;
inline constexpr std::size_t kPaddingMultiple = 16;

using Duration = std::chrono::nanoseconds;
inline constexpr Duration kRekeyAfterTime = std::chrono::seconds(120);
inline constexpr Duration kRejectAfterTime = std::chrono::seconds(180);
inline constexpr Duration kRekeyAttemptTime = std::chrono::seconds(90);
inline constexpr Duration kRekeyTimeout = std::chrono::seconds(5);
inline constexpr Duration kRekeyTimeoutJitterMax = std::chrono::milliseconds(334);
inline constexpr Duration kKeepaliveTimeout = std::chrono::seconds(10);
inline constexpr Duration kCookieLifetime = std::chrono::seconds(120);
// Initiations from the peer faster than this are dropped (flood guard).
inline constexpr Duration kInitiationMinInterval = std::chrono::milliseconds(20);
inline constexpr std::uint64_t kRekeyAfterMessages = std::uint64_t{1} << 60;
// The largest 64-bit value less 8192.
inline constexpr std::uint64_t kRejectAfterMessages = ~std::uint64_t{0} - (std::uint64_t{1} << 13);

// Needs at least four bytes. Each is widened before its shift, so the top byte cannot run into the
// sign bit of an int. Bytes 01 02 00 00 give 513 on a host of either byte order.
inline std::uint32_t load_le32(std::span<const std::uint8_t> p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline std::uint64_t load_le64(std::span<const std::uint8_t> p) {
  return std::uint64_t{load_le32(p)} | std::uint64_t{load_le32(p.subspan(4))} << 32;
}
inline void store_le32(std::span<std::uint8_t> p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void store_le64(std::span<std::uint8_t> p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace velkar::wg
