#pragma once
#include "ui/refresh_poster.hpp"

namespace velkar::ui {

// Asks the window to pick up what a task wrote; a task started without a
// window (tests, console) has no poster.
inline void post_refresh(const SharedRefreshPoster& poster) {
  if (poster) poster->post();
}

}  // namespace velkar::ui
