/*
 * Keeps a field's text, caret and anchor as byte offsets and turns them into pixel positions for
 * painting and mouse hits. Edits end in replace_selection, which brings caret and anchor together
 * again. lay_out then stores the shown line and its measured positions, which picture, press_at
 * and drag_to read, so it has to run between an edit and any of them.
 */
#include "text/edit_field.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "text/text_clusters.hpp"
#include "util/utf8.hpp"

namespace velkar::text {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

std::string printable(std::string_view utf8) {
  std::string clean;
  // Repair comes first because the loop dereferences each decoded value without checking it.
  const std::string valid = repair_utf8(utf8);
  for (std::size_t i = 0; i < valid.size();) {
    const Utf8Unit unit = decode_utf8_at(valid, i);
    if (!is_control(*unit.value)) clean.append(valid, i, unit.length);
    i += unit.length;
  }
  return clean;
}

// The stop at or before `at` (stops ascending, starting at 0).
std::size_t stop_at_or_before(const std::vector<std::size_t>& stops, std::size_t at) {
  // With stops 0, 3, 6 and `at` 5, the first stop past it is 6, so the result is 3.
  auto after = std::upper_bound(stops.begin(), stops.end(), at);
  return after == stops.begin() ? 0 : *std::prev(after);
}

}  // namespace

void EditField::set_text(std::string_view text) {
  text_.clear();
  caret_ = anchor_ = 0;
  composition_.clear();
  // The filter and limit of insert apply here too: text over kMaxBytes leaves the field empty.
  insert(text);
}

void EditField::replace_selection(std::string_view with) {
  const std::size_t from = std::min(caret_, anchor_);
  const std::size_t to = std::max(caret_, anchor_);
  text_.replace(from, to - from, with);
  caret_ = anchor_ = from + with.size();
}

void EditField::insert(std::string_view utf8) {
  composition_.clear();
  const std::string clean = printable(utf8);
  const std::size_t selected = std::max(caret_, anchor_) - std::min(caret_, anchor_);
  // Selected bytes count as already gone: 1020 bytes with 10 selected take 14 more, exactly 1024.
  // A refusal keeps text and selection, but the composition is already cleared.
  if (text_.size() - selected + clean.size() > kMaxBytes) return;
  replace_selection(clean);
}

void EditField::set_composition(std::string_view utf8) {
  composition_ = printable(utf8);
  // An empty composition, as when the input method cancels, leaves the selection alone.
  if (!composition_.empty() && has_selection()) replace_selection("");
}

void EditField::backspace() {
  if (has_selection()) return replace_selection("");
  const auto stops = cluster_stops(text_);
  // The byte before the caret lies in the previous cluster, and rounding down finds its start:
  // caret 6 with stops 0, 3, 6 puts the anchor at 3. At 0 the range is empty and nothing is
  // erased.
  anchor_ = caret_ == 0 ? 0 : stop_at_or_before(stops, caret_ - 1);
  replace_selection("");
}

void EditField::erase_forward() {
  if (has_selection()) return replace_selection("");
  const auto stops = cluster_stops(text_);
  auto next = std::upper_bound(stops.begin(), stops.end(), caret_);
  if (next == stops.end()) return;
  anchor_ = *next;
  replace_selection("");
}

void EditField::move(CaretMove move, bool extend) {
  const auto stops = cluster_stops(text_);
  std::size_t to = caret_;
  switch (move) {
    case CaretMove::Left:
      if (!extend && has_selection()) {
        to = std::min(caret_, anchor_);
      } else if (caret_ > 0) {
        to = stop_at_or_before(stops, caret_ - 1);
      }
      break;
    case CaretMove::Right:
      if (!extend && has_selection()) {
        to = std::max(caret_, anchor_);
      } else if (auto next = std::upper_bound(stops.begin(), stops.end(), caret_); next != stops.end()) {
        to = *next;
      }
      break;
    case CaretMove::Home:
      to = 0;
      break;
    case CaretMove::End:
      to = text_.size();
      break;
  }
  caret_ = to;
  if (!extend) anchor_ = to;
}

void EditField::select_all() {
  anchor_ = 0;
  caret_ = text_.size();
}

std::string EditField::selected_text() const {
  if (masked_) return {};
  const std::size_t from = std::min(caret_, anchor_);
  return text_.substr(from, std::max(caret_, anchor_) - from);
}

std::string EditField::cut() {
  std::string taken = selected_text();
  // A masked field yields an empty string above, so its selection is not deleted either.
  if (!taken.empty()) replace_selection("");
  return taken;
}

// stops and text_stops stay parallel, entry by entry; shown_offset relies on this to map a text
// offset by its index.
EditField::Shown EditField::shown() const {
  Shown s;
  s.text_stops = cluster_stops(text_);
  if (masked_) {
    // The input method's text stays off screen too: a password is not shown.
    for (std::size_t i = 0; i < s.text_stops.size(); ++i) {
      if (i > 0) s.text.append(kBullet);
      s.stops.push_back(i * kBullet.size());
    }
    return s;
  }
  s.text = text_;
  s.text.insert(caret_, composition_);
  // The stop at the caret moves behind the composition: "ab" with caret 1 and composition "xy"
  // shows "axyb", and stops 0, 1, 2 become 0, 3, 4.
  for (std::size_t stop : s.text_stops) s.stops.push_back(stop < caret_ ? stop : stop + composition_.size());
  return s;
}

std::size_t EditField::shown_offset(std::size_t text_offset) const {
  const auto& stops = laid_.text_stops;
  auto after = std::upper_bound(stops.begin(), stops.end(), text_offset);
  const auto index = static_cast<std::size_t>(std::max<std::ptrdiff_t>(after - stops.begin() - 1, 0));
  return index < laid_.stops.size() ? laid_.stops[index] : 0;
}

float EditField::x_of_shown(std::size_t offset) const {
  // stop_x_ pairs the measured offsets (laid_.stops plus the composition's start).
  float x = 0;
  for (std::size_t i = 0; i < measured_.size() && measured_[i] <= offset; ++i) x = stop_x_[i];
  return x;
}

void EditField::lay_out(const MeasureLine& measure, float width) {
  laid_ = shown();
  measured_ = laid_.stops;
  // The composition's start is no longer a stop, since the one at the caret moved behind it, yet
  // the underline needs its x. Appending it breaks the ascending order that MeasureLine expects,
  // hence the sort.
  if (!masked_ && !composition_.empty()) measured_.push_back(caret_);
  std::sort(measured_.begin(), measured_.end());
  measured_.erase(std::unique(measured_.begin(), measured_.end()), measured_.end());
  stop_x_ = measure ? measure(laid_.text, measured_) : std::vector<float>(measured_.size(), 0.0f);
  // If the measure returns too few values, the last x is repeated so that every index into
  // measured_ is valid in stop_x_ too.
  stop_x_.resize(measured_.size(), stop_x_.empty() ? 0.0f : stop_x_.back());

  // One pixel is the caret's own.
  const float room = std::max(width - 1, 1.0f);
  const float caret_x = x_of_shown(shown_offset(caret_));
  const float line = stop_x_.empty() ? 0 : stop_x_.back();
  // With room 99 and scroll 0, a caret at 150 scrolls to 51. If the line then shrinks to 120, the
  // last step pulls the scroll back to 21, so its end meets the right edge.
  if (caret_x - scroll_ > room) scroll_ = caret_x - room;
  if (caret_x < scroll_) scroll_ = caret_x;
  if (line - scroll_ < room) scroll_ = std::max(line - room, 0.0f);
  scroll_ = std::max(scroll_, 0.0f);
}

FieldPicture EditField::picture() const {
  FieldPicture p;
  p.shown = laid_.text;
  p.scroll = scroll_;
  p.caret_x = x_of_shown(shown_offset(caret_));
  if (has_selection()) {
    p.selection_from = x_of_shown(shown_offset(std::min(caret_, anchor_)));
    p.selection_to = x_of_shown(shown_offset(std::max(caret_, anchor_)));
  }
  if (!masked_ && !composition_.empty()) {
    // Text before the caret is not shifted, so caret_ is also the composition's offset in the
    // shown line; caret_x already lies behind the composition.
    p.composition_from = x_of_shown(caret_);
    p.composition_to = p.caret_x;
  }
  return p;
}

std::size_t EditField::nearest_stop(float x) const {
  const float at = x + scroll_;
  std::size_t best = 0;
  float best_distance = std::numeric_limits<float>::infinity();
  for (std::size_t stop : laid_.text_stops) {
    // The stops date from the last lay_out; if the text has shrunk since, later ones would put the
    // caret past its end.
    if (stop > text_.size()) break;
    const float distance = std::fabs(x_of_shown(shown_offset(stop)) - at);
    if (distance < best_distance) {
      best_distance = distance;
      best = stop;
    }
  }
  return best;
}

void EditField::press_at(float x, bool extend) {
  caret_ = nearest_stop(x);
  if (!extend) anchor_ = caret_;
}

void EditField::drag_to(float x) { caret_ = nearest_stop(x); }

}  // namespace velkar::text
