#pragma once
// The editing model of one single-line field of the Linux window (the Windows
// build uses the system's EDIT controls): text, caret and the input method's
// uncommitted text. The caret moves by user-perceived character: a base
// character with the combining marks that follow it (Thai vowels and tone marks
// sit on their consonant), so one Backspace never leaves half a syllable.
#include <cstddef>
#include <string>
#include <string_view>

namespace velkar::os {

class TextField {
 public:
  static constexpr std::size_t kMaxBytes = 1024;

  const std::string& text() const { return text_; }
  std::size_t caret() const { return caret_; }  // byte offset into text()
  const std::string& composition() const { return composition_; }

  // Replaces the text and puts the caret at its end.
  void set_text(std::string_view text);
  // Typed or pasted text; line breaks and other control characters are dropped,
  // and nothing is inserted past kMaxBytes.
  void insert(std::string_view utf8);
  void set_composition(std::string_view utf8) { composition_ = utf8; }

  void backspace();
  void erase_forward();
  void move_left();
  void move_right();
  void move_home() { caret_ = 0; }
  void move_end() { caret_ = text_.size(); }

  // What the field shows: the text (with the composition at the caret), or one
  // "•" per character when masked; and the caret's byte offset in that text.
  std::string shown(bool masked) const;
  std::size_t shown_caret(bool masked) const;

 private:
  std::size_t next_stop(std::size_t at) const;
  std::size_t previous_stop(std::size_t at) const;
  std::string text_;
  std::size_t caret_ = 0;
  std::string composition_;
};

}  // namespace velkar::os
