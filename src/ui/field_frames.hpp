#pragma once
// The frames the sign-in screen draws around its four fields, in logical pixels,
// and the line inside each where a field's text shows: one table for the painter,
// the Windows edit controls placed in them and the Linux fields that take clicks.
#include "ui/canvas.hpp"
#include "ui/window_host.hpp"

namespace velkar::ui {

struct FieldFrame {
  EditId id;
  int left, top, width, height;
};

constexpr FieldFrame field_frame(EditId id) {
  switch (id) {
    case EditId::UserName:
      return {id, 368, 184, 404, 40};
    case EditId::Secret:
      return {id, 368, 262, 404, 40};
    case EditId::Invite:
      return {id, 368, 340, 404, 40};
    case EditId::BackendUrl:
      return {id, 30, 444, 260, 34};
  }
  return {id, 0, 0, 0, 0};
}

// The text line inside the frame (right and bottom exclusive).
constexpr RectI field_line(const FieldFrame& f) {
  return {f.left + 12, f.top + 4, f.left + f.width - 12, f.top + f.height - 4};
}

}  // namespace velkar::ui
