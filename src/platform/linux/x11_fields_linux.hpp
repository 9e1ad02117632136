#pragma once
// The four fields of the Linux window: each an EditField with its visibility,
// the focus among them, and the measuring of their lines with the font and DPI
// the canvas draws them in. Clicks, keys and the input method's text arrive here
// from the X11 shell; the sign-in painter reads back each field's picture.
#include <map>
#include <memory>
#include <optional>

#include "platform/linux/text_shaper_linux.hpp"
#include "text/edit_field.hpp"
#include "ui/window_host.hpp"

namespace velkar::os {

enum class FieldKey : std::uint8_t { Backspace, Delete, Left, Right, Home, End, SelectAll };

class WindowFields {
 public:
  // Opens the window's fonts at the DPI, for the fields and for the canvas.
  explicit WindowFields(int dpi);
  WindowFields(const WindowFields&) = delete;
  WindowFields& operator=(const WindowFields&) = delete;

  // The fonts the fields are measured in: the canvas draws them in the same.
  const std::shared_ptr<const WindowFonts>& fonts() const { return fonts_; }

  std::string text(ui::EditId id) const { return fields_.at(id).text(); }
  void set_text(ui::EditId id, std::string_view text);
  void show(ui::EditId id, bool shown) { shown_[id] = shown; }
  bool shown(ui::EditId id) const { return shown_.at(id); }
  void set_masked(ui::EditId id, bool masked);
  std::optional<ui::EditId> focused() const { return focused_; }
  void set_focused(std::optional<ui::EditId> id) { focused_ = id; }
  ui::DrawnField drawn(ui::EditId id) const;

  // The shown field whose frame holds the device point.
  std::optional<ui::EditId> field_at(int x, int y) const;
  // The focused field, if any, takes these.
  void press(int x, bool extend);
  void drag(int x);
  void key(FieldKey key, bool extend);
  void insert(std::string_view utf8);
  void compose(std::string_view utf8);
  std::string selected_text() const;
  std::string cut();

 private:
  void lay_out(ui::EditId id);
  ui::RectI line(ui::EditId id) const;

  int dpi_;
  std::map<ui::EditId, text::EditField> fields_;
  std::map<ui::EditId, bool> shown_;
  std::optional<ui::EditId> focused_;
  std::shared_ptr<const WindowFonts> fonts_;
};

}  // namespace velkar::os
