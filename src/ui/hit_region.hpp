#pragma once
// Click tables: rectangles in logical pixels with inclusive edges, tested in order.
#include <optional>
#include <span>

namespace velkar::ui {

struct LogicalPoint {
  int x = -1;
  int y = -1;
  bool operator==(const LogicalPoint&) const = default;
};

struct HitRect {
  int left = 0;
  int top = 0;
  int right = 0;   // inclusive
  int bottom = 0;  // inclusive
  bool contains(LogicalPoint p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
};

template <typename Action>
struct HitRegion {
  HitRect rect;
  Action action;
};

// The first region containing the point.
template <typename Action>
std::optional<Action> hit(std::span<const HitRegion<Action>> regions, LogicalPoint point) {
  for (const auto& region : regions) {
    if (region.rect.contains(point)) return region.action;
  }
  return std::nullopt;
}

// A device position turned into logical pixels: v * 96 / max(dpi, 96), integer division.
inline int to_logical(int device, int dpi) { return device * 96 / (dpi > 96 ? dpi : 96); }

}  // namespace velkar::ui
