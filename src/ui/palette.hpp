#pragma once
// The window's text colours, shared by every screen.
#include "ui/canvas.hpp"

namespace velkar::ui {

constexpr ColorRef rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

inline constexpr ColorRef kWhite = rgb(248, 248, 252);
inline constexpr ColorRef kGrey = rgb(164, 166, 182);
inline constexpr ColorRef kDim = rgb(108, 112, 130);
inline constexpr ColorRef kRed = rgb(248, 56, 68);
inline constexpr ColorRef kGreen = rgb(34, 197, 94);
inline constexpr ColorRef kAmber = rgb(245, 158, 11);

}  // namespace velkar::ui
