/*
 * Encodes a top-down buffer of four-byte pixels as a BMP file in memory. The size is checked
 * first, then the header is written, then the rows are copied last to first.
 */
#include "ui/bmp_writer.hpp"

#include <fmt/format.h>

namespace velkar::ui {
namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;
// 72 / 0.0254 = 2834.6, rounded up.
constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 DPI
constexpr std::uint16_t kBitsPerPixel = 32;

class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void u16(std::uint16_t v) { bytes(v, 2); }
  void u32(std::uint32_t v) { bytes(v, 4); }

 private:
  void bytes(std::uint32_t v, int count) {
    // Lowest byte first: u16(0x1234) appends 0x34, then 0x12.
    for (int i = 0; i < count; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t>& out_;
};

// Appends 54 bytes, 14 of file header and 40 of info header; kBmpHeaderSize must match, since it
// is also written as the offset of the pixels.
void write_header(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height, std::uint32_t image) {
  LittleEndianWriter le(out);
  out.push_back('B');
  out.push_back('M');
  le.u32(static_cast<std::uint32_t>(kBmpHeaderSize) + image);
  le.u32(0);
  le.u32(static_cast<std::uint32_t>(kBmpHeaderSize));
  le.u32(kInfoHeaderSize);
  le.u32(width);
  le.u32(height);  // positive: the file's rows run bottom-up
  le.u16(1);
  le.u16(kBitsPerPixel);
  le.u32(0);
  le.u32(image);
  le.u32(kPixelsPerMetre);
  le.u32(kPixelsPerMetre);
  le.u32(0);
  le.u32(0);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_screenshot_bmp(int width, int height,
                                                                           std::span<const std::uint8_t> top_down_bgra) {
  if (width <= 0 || height <= 0) return std::unexpected(fmt::format("bad screenshot size {} x {}", width, height));
  // Four bytes a pixel keep each row a multiple of four, as BMP requires, so no padding is added.
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  const std::size_t image = row * static_cast<std::size_t>(height);
  // An exact match keeps each subspan below inside the buffer.
  if (top_down_bgra.size() != image) {
    return std::unexpected(fmt::format("screenshot of {} x {} needs {} bytes, got {}", width, height, image,
                                       top_down_bgra.size()));
  }
  std::vector<std::uint8_t> out;
  out.reserve(kBmpHeaderSize + image);
  write_header(out, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
               static_cast<std::uint32_t>(image));
  // Testing before the decrement lets the unsigned counter end cleanly: height 3 copies rows 2, 1,
  // 0.
  for (std::size_t y = static_cast<std::size_t>(height); y-- > 0;) {
    const auto source = top_down_bgra.subspan(y * row, row);
    out.insert(out.end(), source.begin(), source.end());
  }
  return out;
}

}  // namespace velkar::ui
