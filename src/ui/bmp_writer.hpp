#pragma once
// The window screenshot as a BMP file: a 54-byte header (40-byte info header,
// 32 bits per pixel, no compression, 2835 pixels per metre) and the rows
// bottom-up. Pixels in, bytes out; writing the file is the caller's.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velkar::ui {

inline constexpr std::size_t kBmpHeaderSize = 54;

// `top_down_bgra` holds height rows of width x 4 bytes (blue, green, red, fourth
// byte), first row at the top, as a capture with a negative height gives them.
// The fourth byte is kept as captured. Errors: a size that is not positive, or a
// buffer that does not hold exactly width x 4 x height bytes.
std::expected<std::vector<std::uint8_t>, std::string> encode_screenshot_bmp(int width, int height,
                                                                           std::span<const std::uint8_t> top_down_bgra);

}  // namespace velkar::ui
