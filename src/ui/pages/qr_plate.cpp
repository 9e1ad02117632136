#include "ui/pages/qr_plate.hpp"

namespace velkar::ui {
namespace {

// Neighbouring modules overlap by this much so that no hairline of the plate
// shows between them where a shape edge falls inside a device pixel.
constexpr float kModuleOverlap = 0.35f;

}  // namespace

float qr_module_size(std::size_t rows, const Scale& scale) {
  if (rows == 0) return 0;
  return scale.s(184) / static_cast<float>(rows + 4);
}

std::vector<QrModuleRect> qr_dark_modules(std::span<const std::string> matrix, const Scale& scale) {
  std::vector<QrModuleRect> dark;
  const float module = qr_module_size(matrix.size(), scale);
  if (module == 0) return dark;
  const float left = scale.s(268) + 2 * module;
  const float top = scale.s(198) + 2 * module;
  for (std::size_t r = 0; r < matrix.size(); ++r) {
    const std::string& row = matrix[r];
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (row[k] != '1') continue;
      dark.push_back({left + static_cast<float>(k) * module, top + static_cast<float>(r) * module,
                      module + kModuleOverlap});
    }
  }
  return dark;
}

}  // namespace velkar::ui
