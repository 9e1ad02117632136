/*
 * Decodes UTF-8 strictly, one unit per call, and builds validation, repair and trimming on that
 * step. decode_utf8_at() picks a rule by the lead byte, takes continuation bytes while they fit,
 * and returns a code point or the length of the broken piece. Callers advance by that length, so
 * they agree on where units begin.
 */
#include "util/utf8.hpp"

namespace velkar {
namespace {

struct LeadRule {
  std::size_t continuation_bytes = 0;  // 0: the byte cannot start a sequence
  unsigned char second_low = 0x80;     // allowed range of the second byte: no
  unsigned char second_high = 0xBF;    // overlong forms, surrogates or > U+10FFFF
};

LeadRule lead_rule(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  // Must be tested before the 0xE1 to 0xEF range, which includes 0xED and would let surrogates
  // through.
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {3};
  return {};
}

}  // namespace

Utf8Unit decode_utf8_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  const LeadRule rule = lead_rule(lead);
  // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for one, two or three
  // continuation bytes. E2 82 AC goes 0x2, 0x82, 0x20AC.
  char32_t value = lead & (0x3F >> rule.continuation_bytes);
  std::size_t taken = 0;
  while (taken < rule.continuation_bytes && at + 1 + taken < text.size()) {
    const unsigned char b = byte(at + 1 + taken);
    const unsigned char low = taken == 0 ? rule.second_low : 0x80;
    const unsigned char high = taken == 0 ? rule.second_high : 0xBF;
    // The byte that does not fit is left for the next call: E2 41 gives a one-byte error, then
    // "A".
    if (b < low || b > high) break;
    value = (value << 6) | (b & 0x3F);
    ++taken;
  }
  // The test against 0 keeps a byte that cannot start a sequence from passing as a complete one.
  if (rule.continuation_bytes != 0 && taken == rule.continuation_bytes) return {value, taken + 1};
  return {std::nullopt, taken + 1};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, i);
    if (!unit.value) return false;
    i += unit.length;
  }
  return true;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Unit unit = decode_utf8_at(bytes, i);
    if (unit.value) out.append(bytes.substr(i, unit.length));
    else out.append(kReplacementCharacter);
    i += unit.length;
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0, end = 0;
  bool seen_text = false;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, i);
    if (!unit.value || !is_unicode_white_space(*unit.value)) {
      // begin is fixed at the first unit that is not space, while end moves past each later one,
      // so inner space is kept and one forward pass is enough.
      if (!seen_text) begin = i;
      seen_text = true;
      end = i + unit.length;
    }
    i += unit.length;
  }
  return seen_text ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace velkar
