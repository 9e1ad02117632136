/*
 * Encodes text with libqrencode, which picks the symbol size itself (version 0), and copies the
 * square module array into one string per row.
 */
#include "service/qr_matrix.hpp"

#include <qrencode.h>

#include <memory>

namespace velkar::backend {

std::expected<std::vector<std::string>, std::string> qr_matrix(std::string_view text) {
  // The C call needs a terminated string; it reads up to the first NUL.
  std::string input(text);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(input.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
  if (!code) return std::unexpected("QR encoding failed");
  std::vector<std::string> rows;
  const int width = code->width;
  rows.reserve(static_cast<std::size_t>(width));
  for (int y = 0; y < width; ++y) {
    std::string row(static_cast<std::size_t>(width), '0');
    for (int x = 0; x < width; ++x) {
      // Only the lowest bit of a module byte is its colour.
      if (code->data[y * width + x] & 1) row[static_cast<std::size_t>(x)] = '1';
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace velkar::backend
