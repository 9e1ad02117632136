/*
 * Converts between bytes and Base64 text, three bytes to four symbols. Encoding packs a group into
 * a 24-bit word and cuts it into 6-bit indexes. Decoding first checks the symbols, the place of
 * the padding and the length, then shifts the symbols through a bit accumulator. Each byte string
 * has exactly one accepted text, so encoding a decoded text gives the same text back.
 */
#include "util/base64.hpp"

#include <fmt/format.h>

namespace velkar {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The symbol is shown as a decimal byte value: '-' at offset 2 gives "Invalid symbol 45, offset
// 2." The inner cast keeps bytes above 0x7F from becoming huge numbers where char is signed.
std::string invalid_symbol(char c, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(c)), offset);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    // The remaining bytes sit at the top of the 24-bit word with zeros below: "M" (0x4D) gives
    // indexes 19 and 16, hence "TQ==".
    std::uint32_t v = data[i] << 16;
    if (rest == 2) v |= data[i + 1] << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  std::size_t symbols = text.find('=');
  if (symbols == std::string_view::npos) symbols = text.size();
  for (std::size_t i = 0; i < symbols; ++i) {
    if (symbol_value(text[i]) < 0) return std::unexpected(invalid_symbol(text[i], i));
  }
  // Padding may only close the text: any symbol after it puts the "=" in a wrong place.
  for (std::size_t i = symbols; i < text.size(); ++i) {
    if (text[i] != '=') {
      if (symbol_value(text[i]) < 0) return std::unexpected(invalid_symbol(text[i], i));
      return std::unexpected(invalid_symbol('=', symbols));
    }
  }
  // One symbol over a full group holds 6 bits, too few for a byte, so no padding could complete
  // it.
  if (symbols % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", symbols));
  std::size_t padding = text.size() - symbols;
  // Two symbols over need two "=", three need one; the outer % 4 turns the 4 of a full group into
  // 0.
  if (padding != (4 - symbols % 4) % 4) return std::unexpected(std::string("Invalid padding"));

  std::vector<std::uint8_t> out;
  out.reserve(symbols * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Old bits may fall off the top of acc, since at most the low 12 are still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(symbol_value(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero: "TQ==" passes, while "TR==" leaves 0001 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                       static_cast<unsigned>(static_cast<unsigned char>(text[symbols - 1])),
                                       symbols - 1));
  }
  return out;
}

}  // namespace velkar
