/*
 * Routes input to the focused field and keeps each field's layout in step with its content.
 * Positions arrive in device pixels and are made relative to the field's text line before the
 * EditField sees them. Every operation that changes a field's text, caret or masking ends in
 * lay_out, which measures with the shared fonts. Without a focus the input methods do nothing.
 */
#include "platform/linux/x11_fields_linux.hpp"

#include "ui/field_frames.hpp"
#include "ui/scale.hpp"

namespace velkar::os {
namespace {

using ui::EditId;

// The constructor makes the map entries from this list and field_at searches it; an id missing
// here would make the at() lookups throw.
constexpr EditId kIds[] = {EditId::UserName, EditId::Secret, EditId::Invite, EditId::BackendUrl};

}  // namespace

WindowFields::WindowFields(int dpi) : dpi_(dpi), fonts_(std::make_shared<const WindowFonts>(dpi)) {
  for (EditId id : kIds) {
    // Indexing alone creates the empty field, which the const methods then find with at().
    fields_[id];
    shown_[id] = false;
  }
}

// Scales the text line inside the frame from logical units to device pixels, the space in which
// mouse positions and glyph widths are given.
ui::RectI WindowFields::line(EditId id) const { return ui::Scale(dpi_).rect(ui::field_line(ui::field_frame(id))); }

void WindowFields::lay_out(EditId id) {
  const ui::RectI at = line(id);
  auto measure = [this](std::string_view text, std::span<const std::size_t> offsets) {
    return caret_positions(*fonts_, ui::FontId::Body13, text, offsets);
  };
  fields_[id].lay_out(measure, static_cast<float>(at.right - at.left));
}

void WindowFields::set_text(EditId id, std::string_view text) {
  fields_[id].set_text(text);
  lay_out(id);
}

void WindowFields::set_masked(EditId id, bool masked) {
  fields_[id].set_masked(masked);
  lay_out(id);
}

ui::DrawnField WindowFields::drawn(EditId id) const { return {fields_.at(id).picture(), focused_ == id}; }

std::optional<EditId> WindowFields::field_at(int x, int y) const {
  const ui::Scale s(dpi_);
  for (EditId id : kIds) {
    if (!shown_.at(id)) continue;
    const ui::FieldFrame f = ui::field_frame(id);
    const ui::RectI r = s.rect({f.left, f.top, f.left + f.width, f.top + f.height});
    // Right and bottom edges are exclusive, so a point on the border shared by two touching frames
    // belongs to just one of them.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return id;
  }
  return std::nullopt;
}

void WindowFields::press(int x, bool extend) {
  if (!focused_) return;
  // The offset is negative when the pointer is left of the line, and it goes to the field
  // unclamped.
  fields_[*focused_].press_at(static_cast<float>(x - line(*focused_).left), extend);
  lay_out(*focused_);
}

void WindowFields::drag(int x) {
  if (!focused_) return;
  fields_[*focused_].drag_to(static_cast<float>(x - line(*focused_).left));
  lay_out(*focused_);
}

void WindowFields::key(FieldKey key, bool extend) {
  if (!focused_) return;
  text::EditField& field = fields_[*focused_];
  switch (key) {
    case FieldKey::Backspace: field.backspace(); break;
    case FieldKey::Delete: field.erase_forward(); break;
    case FieldKey::Left: field.move(text::CaretMove::Left, extend); break;
    case FieldKey::Right: field.move(text::CaretMove::Right, extend); break;
    case FieldKey::Home: field.move(text::CaretMove::Home, extend); break;
    case FieldKey::End: field.move(text::CaretMove::End, extend); break;
    case FieldKey::SelectAll: field.select_all(); break;
  }
  // Caret moves and selection need a new layout as well, not only edits.
  lay_out(*focused_);
}

void WindowFields::insert(std::string_view utf8) {
  if (!focused_) return;
  fields_[*focused_].insert(utf8);
  lay_out(*focused_);
}

void WindowFields::compose(std::string_view utf8) {
  if (!focused_) return;
  fields_[*focused_].set_composition(utf8);
  lay_out(*focused_);
}

std::string WindowFields::selected_text() const { return focused_ ? fields_.at(*focused_).selected_text() : ""; }

std::string WindowFields::cut() {
  if (!focused_) return {};
  // The text is taken out before the layout, which must measure what remains.
  std::string taken = fields_[*focused_].cut();
  lay_out(*focused_);
  return taken;
}

}  // namespace velkar::os
