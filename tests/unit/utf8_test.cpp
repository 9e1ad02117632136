#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "game/log_line_parser.hpp"

namespace velkar {
namespace {

const std::string R(kReplacementCharacter);

struct RepairCase {
  std::string in, want;
};

const RepairCase kRepairCases[] = {
    {"plain", "plain"},
    {"ไทย", "ไทย"},
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"a\xFF" "b", "a" + R + "b"},
    {"\xC3", R},                                  // cut short at the end
    {"\xE0\xB8" "x", R + "x"},                    // one replacement for the truncated prefix
    {"b\xE0\xB8", "b" + R},
    {"\xED\xA0\x80", R + R + R},                  // a surrogate is never valid
    {"\xC0\xAF", R + R},                          // overlong
    {"\xE0\x80\x80", R + R + R},                  // overlong three-byte form
    {"\xF4\x90\x80\x80", R + R + R + R},          // beyond U+10FFFF
    {"\xF0\x9F\x98", R},                          // four-byte prefix cut short
    {"\x80\x80", R + R},                          // lone continuation bytes
    {"\xE0\xB8\x81\xE0\xB8", "\xE0\xB8\x81" + R},
};

// The HTTP body repair, the log-line decoder and the validity check are one rule.
TEST(Utf8, EveryReaderReplacesEachMaximalInvalidPartOnce) {
  for (const RepairCase& c : kRepairCases) {
    EXPECT_EQ(repair_utf8(c.in), c.want) << c.in;
    EXPECT_EQ(decode_log_line(c.in), c.want) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.want) << c.in;
  }
}

TEST(Utf8, DecodesCodePointsAndTheirLengths) {
  struct Case {
    std::string text;
    std::optional<char32_t> value;
    std::size_t length;
  } cases[] = {
      {"A", U'A', 1},           {"\xC2\xA0", U'\u00A0', 2}, {"ก", U'ก', 3},
      {"😀", U'\U0001F600', 4}, {"\xE0\xB8x", std::nullopt, 2}, {"\xFF", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    const Utf8Unit unit = decode_utf8_at(c.text, 0);
    EXPECT_EQ(unit.value, c.value) << c.text;
    EXPECT_EQ(unit.length, c.length) << c.text;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" \t x y \r\n", "x y"},
      {"\xC2\xA0\xE3\x80\x80" "a\xE2\x80\xAF", "a"},  // U+00A0, U+3000, U+202F
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},       // U+200B is not White_Space
      {"\xFF a \xFF", "\xFF a \xFF"},                 // ill-formed bytes are text
      {" \xC2\x85 ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace velkar
