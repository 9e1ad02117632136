#pragma once
// Where the order's QR modules go on the white plate of the top-up page, in
// device pixels: a square of 184 logical pixels starting 10 inside the plate,
// holding the code with a quiet zone of two modules on every side.
#include <span>
#include <string>
#include <vector>

#include "ui/scale.hpp"

namespace velkar::ui {

struct QrModuleRect {
  float x = 0;
  float y = 0;
  float size = 0;
  bool operator==(const QrModuleRect&) const = default;
};

// The side of one module for a matrix of `rows` rows; 0 without rows.
float qr_module_size(std::size_t rows, const Scale& scale);

// One square per "1" of the matrix; every other character is light. Rows may
// differ in length: each row's columns are its own characters.
std::vector<QrModuleRect> qr_dark_modules(std::span<const std::string> matrix, const Scale& scale);

}  // namespace velkar::ui
