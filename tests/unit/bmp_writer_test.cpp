/*
 * Checks the screenshot encoder byte by byte: a 54-byte header followed by the pixels, four bytes
 * each, with the rows in reverse order of capture. The expected header values are written out here
 * and read back with two small little-endian helpers, so the test does not lean on the encoder's
 * own layout code.
 */
#include "ui/bmp_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velkar::ui {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened to unsigned before the shift, since a value of 0x80 or more shifted by
  // 24 would not fit a signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(ScreenshotBmp, HeaderAndSizeForTheWindowAt96And144Dpi) {
  struct Case {
    int w, h;
    std::size_t file_size;
  };
  // File size is width x height x 4 plus 54: 820 x 540 x 4 is 1771200, giving 1771254. The second
  // size is the same window scaled by 1.5.
  for (const Case& c : {Case{820, 540, 1'771'254}, Case{1230, 810, 3'985'254}}) {
    SCOPED_TRACE(c.w);
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.w) * 4 * c.h, 0x7F);
    const auto bmp = encode_screenshot_bmp(c.w, c.h, pixels);
    ASSERT_TRUE(bmp) << bmp.error();
    ASSERT_EQ(bmp->size(), c.file_size);
    EXPECT_EQ((*bmp)[0], 'B');
    EXPECT_EQ((*bmp)[1], 'M');
    const std::uint32_t image = static_cast<std::uint32_t>(c.file_size - 54);
    struct Field {
      std::size_t at;
      std::uint32_t value;
    };
    // Pixels start at 54, after headers of 14 and 40 bytes. The height at offset 22 is positive,
    // which in BMP means the bottom row is stored first.
    const Field fields[] = {{2, static_cast<std::uint32_t>(c.file_size)},
                            {6, 0},
                            {10, 54},
                            {14, 40},
                            {18, static_cast<std::uint32_t>(c.w)},
                            {22, static_cast<std::uint32_t>(c.h)},
                            {30, 0},
                            {34, image},
                            {38, 2835},
                            {42, 2835},
                            {46, 0},
                            {50, 0}};
    for (const Field& f : fields) EXPECT_EQ(u32_at(*bmp, f.at), f.value) << "offset " << f.at;
    // These two fields are 16 bits wide and adjacent, so they are read apart from the 32-bit
    // table: one plane, then 32 bits per pixel.
    EXPECT_EQ(u16_at(*bmp, 26), 1);
    EXPECT_EQ(u16_at(*bmp, 28), 32);
  }
}

TEST(ScreenshotBmp, LastCapturedRowComesFirstWithEveryByteKept) {
  // 2 x 3 pixels; each byte names its row (high nibble) and position.
  std::vector<std::uint8_t> captured;
  for (std::uint8_t row = 0; row < 3; ++row) {
    // Eight bytes make one row of two pixels. Row 2, byte 5 becomes 0x25, so a misplaced byte
    // shows where it came from.
    for (std::uint8_t i = 0; i < 8; ++i) captured.push_back(static_cast<std::uint8_t>(row << 4 | i));
  }
  const auto bmp = encode_screenshot_bmp(2, 3, captured);
  ASSERT_TRUE(bmp) << bmp.error();
  const std::vector<std::uint8_t> body(bmp->begin() + 54, bmp->end());
  const std::vector<std::uint8_t> expected{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,  //
                                           0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,  //
                                           0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  EXPECT_EQ(body, expected);
}

TEST(ScreenshotBmp, RefusesAnEmptySizeOrAMismatchedBuffer) {
  const std::vector<std::uint8_t> pixels(16);
  struct Case {
    int w, h;
    std::size_t bytes;
  };
  // In the first two cases the byte count agrees with the size, if the sign is ignored, so the
  // zero width or negative height alone must cause the refusal. The other three are 1 byte short,
  // 4 bytes short and twice too long.
  for (const Case& c : {Case{0, 4, 0}, Case{2, -2, 16}, Case{2, 2, 15}, Case{2, 2, 12}, Case{1, 2, 16}}) {
    const auto bmp = encode_screenshot_bmp(c.w, c.h, std::span(pixels).first(c.bytes));
    EXPECT_FALSE(bmp) << c.w << 'x' << c.h << " with " << c.bytes;
  }
}

}  // namespace
}  // namespace velkar::ui
