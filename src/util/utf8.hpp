#pragma once
// UTF-8 as every reader in the program sees it: one decoder, one replacement
// rule. Each maximal subpart of an ill-formed sequence (the longest prefix of a
// well-formed sequence, or else one byte) stands for one U+FFFD, as Unicode
// recommends and as browsers and the platforms' converters do.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkar {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// One step of decoding at `at` (< text.size()): a code point and its length, or
// no value and the length of the maximal subpart to replace.
struct Utf8Unit {
  std::optional<char32_t> value;
  std::size_t length = 1;
};
Utf8Unit decode_utf8_at(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// The text with every maximal subpart of an ill-formed sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Without White_Space code points at either end; ill-formed bytes are not space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace velkar
