#pragma once
// One single-line field as the Windows EDIT control behaves, for the window that
// draws its own fields (Linux): text, caret, selection, the input method's text
// not yet committed, and the horizontal scroll that keeps the caret in view. The
// shell feeds it keys, clicks and the widths of the laid-out line; it never
// measures text itself, so it is tested with a fake measure.
//
// Caret, selection, Backspace and the password mask all count user-perceived
// characters (text/text_clusters.hpp): a Thai consonant with its vowel or tone
// mark is one stop, one Backspace and one bullet.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::text {

// The x of the caret before each given byte offset of a one-line layout of the
// text, in device pixels from the start of the line (offsets ascending, the last
// one the text's size: its x is the line's width).
using MeasureLine = std::function<std::vector<float>(std::string_view text, std::span<const std::size_t> offsets)>;

enum class CaretMove : std::uint8_t { Left, Right, Home, End };

// What the painter needs: the line as shown (bullets when masked, the
// composition at the caret) and x positions on it, all before the scroll.
struct FieldPicture {
  std::string shown;
  float scroll = 0;        // device pixels of the line hidden at the left
  float caret_x = 0;
  float selection_from = 0;  // equal ends: no selection
  float selection_to = 0;
  float composition_from = 0;  // equal ends: no composition (underlined)
  float composition_to = 0;
};

class EditField {
 public:
  static constexpr std::size_t kMaxBytes = 1024;
  static constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022

  const std::string& text() const { return text_; }
  std::size_t caret() const { return caret_; }    // byte offset into text()
  std::size_t anchor() const { return anchor_; }  // the selection's other end
  bool has_selection() const { return caret_ != anchor_; }
  const std::string& composition() const { return composition_; }
  bool masked() const { return masked_; }

  // Replaces the text; caret at its end, nothing selected, no composition.
  void set_text(std::string_view text);
  void set_masked(bool masked) { masked_ = masked; }

  // Typed, committed or pasted text replaces the selection. Line breaks and
  // other control characters are dropped; text that would pass kMaxBytes is
  // refused whole (a paste is not cut in the middle of a character).
  void insert(std::string_view utf8);
  // The input method's text in progress; starting one replaces the selection.
  void set_composition(std::string_view utf8);

  // With a selection: delete it. Without: the character before / after the caret.
  void backspace();
  void erase_forward();
  // extend: Shift held, the anchor stays; otherwise a move collapses a selection
  // (Left and Right to its near end, as the EDIT control does).
  void move(CaretMove move, bool extend);
  void select_all();

  // The selected text; nothing from a masked field (a password is not copied).
  std::string selected_text() const;
  // Removes and returns the selection (nothing from a masked field).
  std::string cut();

  // Mouse: x in device pixels from the left of the field's visible line. A press
  // puts the caret at the nearest stop (extend: Shift, the anchor stays); a drag
  // with the button held moves the caret and keeps the anchor. Uses the widths of
  // the last lay_out.
  void press_at(float x, bool extend);
  void drag_to(float x);

  // Measures the shown line and scrolls the least that brings the caret into a
  // field `width` pixels wide, leaving no empty room at the right of a
  // scrolled line. Call after every change.
  void lay_out(const MeasureLine& measure, float width);
  // Valid as of the last lay_out.
  FieldPicture picture() const;

 private:
  struct Shown {
    std::string text;
    std::vector<std::size_t> stops;       // caret stops in `text`
    std::vector<std::size_t> text_stops;  // the same stops in text_ (composition: one stop at the caret)
  };
  Shown shown() const;
  void replace_selection(std::string_view with);
  std::size_t nearest_stop(float x) const;
  std::size_t shown_offset(std::size_t text_offset) const;
  float x_of_shown(std::size_t shown_offset) const;

  std::string text_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  std::string composition_;
  bool masked_ = false;

  // From the last lay_out.
  Shown laid_;
  std::vector<std::size_t> measured_;  // shown offsets measured: the stops and the composition's start
  std::vector<float> stop_x_;          // their x
  float scroll_ = 0;
};

}  // namespace velkar::text
