/*
 * Edits a UTF-8 string around a caret held as a byte offset. Inserted text is repaired and
 * filtered before it reaches text_, and the caret moves and deletions take their distances from
 * next_stop and previous_stop. The shown text and its caret are computed on request, with the
 * composition kept apart from text_ until then.
 */
#include "platform/linux/text_field.hpp"

#include "util/utf8.hpp"

namespace velkar::os {
namespace {

constexpr std::string_view kBullet = "\xE2\x80\xA2";  // U+2022

bool is_combining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E) ||
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200D;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// The number of characters (as the caret counts them) in text.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, i);
    // A mark adds nothing to the count unless it comes first, with no base to join: U+0E01 U+0E34
    // counts as one.
    if (!unit.value || !is_combining(*unit.value) || count == 0) ++count;
    i += unit.length;
  }
  return count;
}

std::string bullets(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(kBullet);
  return out;
}

}  // namespace

void TextField::set_text(std::string_view text) {
  text_.clear();
  caret_ = 0;
  insert(text);
}

void TextField::insert(std::string_view utf8) {
  std::string clean;
  const std::string valid = repair_utf8(utf8);
  for (std::size_t i = 0; i < valid.size();) {
    const Utf8Unit unit = decode_utf8_at(valid, i);
    // The value is read unchecked because repair_utf8 has already replaced ill-formed sequences.
    if (!is_control(*unit.value)) clean.append(valid, i, unit.length);
    i += unit.length;
  }
  // All or nothing: with 1020 bytes held, 4 more fit, while 5 leave text and caret unchanged.
  if (text_.size() + clean.size() > kMaxBytes) return;
  text_.insert(caret_, clean);
  caret_ += clean.size();
}

std::size_t TextField::next_stop(std::size_t at) const {
  if (at >= text_.size()) return text_.size();
  at += decode_utf8_at(text_, at).length;
  while (at < text_.size()) {
    const Utf8Unit unit = decode_utf8_at(text_, at);
    if (!unit.value || !is_combining(*unit.value)) break;
    at += unit.length;
  }
  return at;
}

std::size_t TextField::previous_stop(std::size_t at) const {
  std::size_t stop = 0;
  // Walks forward from the start, keeping the last stop before at: in "abc" with at = 2 it passes
  // 1, meets 2 and returns 1.
  for (std::size_t next = next_stop(0); next < at && next > stop; next = next_stop(next)) stop = next;
  return at == 0 ? 0 : stop;
}

void TextField::backspace() {
  const std::size_t from = previous_stop(caret_);
  text_.erase(from, caret_ - from);
  caret_ = from;
}

void TextField::erase_forward() { text_.erase(caret_, next_stop(caret_) - caret_); }

void TextField::move_left() { caret_ = previous_stop(caret_); }

void TextField::move_right() { caret_ = next_stop(caret_); }

std::string TextField::shown(bool masked) const {
  if (masked) return bullets(character_count(text_));
  std::string out = text_;
  out.insert(caret_, composition_);
  return out;
}

std::size_t TextField::shown_caret(bool masked) const {
  // Bullets take three bytes each, so two characters before the caret give offset 6, whatever
  // their own length. The composition is left out when masked, as in shown.
  if (masked) return character_count(std::string_view(text_).substr(0, caret_)) * kBullet.size();
  return caret_ + composition_.size();
}

}  // namespace velkar::os
