#pragma once
// The window's fonts, chosen once: fontconfig answers which few font files the
// window's faces ("Segoe UI" and "Consolas" falling back to what the system has,
// Thai included) draw with, and how the system renders them; then its
// configuration goes. Nothing sorts every installed font for each text.
#include <fontconfig/fontconfig.h>

#include <memory>
#include <string_view>
#include <vector>

namespace velkar::os {

struct FcPatternFree {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternFree>;

class FontChooser {
 public:
  FontChooser();
  // Its pages go back to the system with it.
  ~FontChooser();
  FontChooser(const FontChooser&) = delete;
  FontChooser& operator=(const FontChooser&) = delete;

  // The faces a window font (face name, OpenType weight) draws with, in the
  // order a character looks for one that has it: the face itself, its Thai face,
  // one with the window's symbols; "Consolas" then falls back to "Segoe UI"'s.
  // Each a resolved pattern (file, index, the system's rendering settings).
  // Empty when fontconfig has no configuration.
  std::vector<FcPatternPtr> faces(std::string_view face, int weight) const;

 private:
  FcConfig* system_;
};

}  // namespace velkar::os
