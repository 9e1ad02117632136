/*
 * Checks base64 in both directions: encoded data must decode to the same bytes, and malformed text
 * is refused with an exact message.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace velkar {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  std::vector<std::uint8_t> data;
  for (int n = 0; n < 40; ++n) {
    // Encodes before the byte is added, so lengths 0 to 39 are covered, starting with empty input.
    auto text = base64_encode(data);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, data);
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

TEST(Base64, StrictDecodingErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Symbols are reported as byte values: 61 is "=". "Zm9vYh==" fails because "h" sets a bit beyond
  // the last whole byte, where "g" leaves those bits zero.
  const Case cases[] = {
      {"Zm9vYg=", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9v Yg==", "Invalid symbol 32, offset 4."},
      {"Zm9vYg==Zm9v", "Invalid symbol 61, offset 6."},
      {"Zm=vYg==", "Invalid symbol 61, offset 2."},
      {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace velkar
