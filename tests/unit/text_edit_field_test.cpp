#include "text/edit_field.hpp"

#include <gtest/gtest.h>

#include "text/text_clusters.hpp"
#include "util/utf8.hpp"

namespace velkar::text {
namespace {

// 10 px per code point, marks that sit on their letter 0 px: what a shaper does.
std::vector<float> fake_measure(std::string_view text, std::span<const std::size_t> offsets) {
  std::vector<float> xs;
  for (std::size_t offset : offsets) {
    float x = 0;
    for (std::size_t at = 0; at < offset;) {
      const Utf8Unit unit = decode_utf8_at(text, at);
      if (!unit.value || !extends_cluster(*unit.value)) x += 10;
      at += unit.length;
    }
    xs.push_back(x);
  }
  return xs;
}

EditField field_with(std::string_view text, float width = 100) {
  EditField field;
  field.set_text(text);
  field.lay_out(fake_measure, width);
  return field;
}

TEST(TextClusters, ThaiMarksAndJoinersStayWithTheirBase) {
  struct Case {
    const char* text;
    std::size_t clusters;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"กิน", 2},          // vowel above stays with ก
      {"ก่า", 2},          // tone mark with ก; SARA AA is a letter of its own
      {"กำ", 1},           // SARA AM is a spacing mark of its consonant
      {"ที่", 1},           // vowel and tone mark on one consonant
      {"e\xCC\x81x", 2},   // e + combining acute
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},  // thumbs up + skin tone
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1},  // woman ZWJ laptop
      {"\xE0\xB8\xB4x", 2},  // a lone mark at the start is a character of its own
  };
  for (const Case& c : cases) EXPECT_EQ(cluster_count(c.text), c.clusters) << c.text;
}

TEST(EditField, BackspaceDeleteAndArrowsMoveByWholeCharacters) {
  struct Case {
    const char* text;
    int lefts;  // caret moves left this often from the end, then Backspace
    const char* after_backspace;
  } cases[] = {
      {"abc", 0, "ab"},       {"abc", 1, "ac"},  {"abc", 3, "abc"},  // at the start: nothing to erase
      {"กิน", 0, "กิ"},       {"กิน", 1, "น"},   {"ก่า", 1, "า"},   {"กำไร", 2, "ไร"},
      {"e\xCC\x81x", 1, "x"}, {"a\xFF", 0, "a"},  // a damaged byte arrives as one U+FFFD
  };
  for (const Case& c : cases) {
    EditField field = field_with(c.text);
    for (int i = 0; i < c.lefts; ++i) field.move(CaretMove::Left, false);
    field.backspace();
    EXPECT_EQ(field.text(), c.after_backspace) << c.text;
  }
  EditField field = field_with("กินข้าว");
  field.move(CaretMove::Home, false);
  field.erase_forward();
  EXPECT_EQ(field.text(), "นข้าว");
  field.move(CaretMove::Right, false);
  field.insert("X");
  EXPECT_EQ(field.text(), "นXข้าว");
  field.move(CaretMove::End, false);
  field.erase_forward();
  EXPECT_EQ(field.text(), "นXข้าว") << "Delete at the end erases nothing";
}

TEST(EditField, ShiftSelectsAndTypingCutOrDeleteReplacesTheSelection) {
  EditField field = field_with("hello world");
  field.move(CaretMove::Home, false);
  for (int i = 0; i < 5; ++i) field.move(CaretMove::Right, true);
  EXPECT_EQ(field.selected_text(), "hello");
  field.move(CaretMove::Left, true);
  EXPECT_EQ(field.selected_text(), "hell");
  field.move(CaretMove::Right, false);  // collapses to the selection's far end
  EXPECT_FALSE(field.has_selection());
  EXPECT_EQ(field.caret(), 4u);

  field.move(CaretMove::End, true);
  EXPECT_EQ(field.selected_text(), "o world");
  field.insert("p");
  EXPECT_EQ(field.text(), "hellp");

  field.select_all();
  EXPECT_EQ(field.cut(), "hellp");
  EXPECT_EQ(field.text(), "");

  field.set_text("กินข้าว");
  field.move(CaretMove::Left, false);  // before ว
  field.move(CaretMove::Home, true);
  EXPECT_EQ(field.selected_text(), "กินข้า");
  field.backspace();
  EXPECT_EQ(field.text(), "ว");
}

TEST(EditField, AMaskedFieldShowsOneBulletPerCharacterAndGivesNothingAway) {
  EditField field;
  field.set_masked(true);
  field.set_text("กิ");  // a consonant and its vowel, typed together: one bullet
  field.lay_out(fake_measure, 100);
  EXPECT_EQ(field.picture().shown, "•");
  field.set_text("กินa");
  field.set_composition("ข");
  field.lay_out(fake_measure, 100);
  EXPECT_EQ(field.picture().shown, "•••") << "not even the input method's text";
  field.select_all();
  EXPECT_EQ(field.selected_text(), "");
  EXPECT_EQ(field.cut(), "");
  EXPECT_EQ(field.text(), "กินa") << "cut takes nothing from a password";
}

TEST(EditField, InputIsCleanedAndBoundedAndACommitEndsTheComposition) {
  EditField field;
  field.insert("ann\r\n\tpw\x7F");
  EXPECT_EQ(field.text(), "annpw");
  field.insert(std::string(EditField::kMaxBytes, 'x'));
  EXPECT_EQ(field.text(), "annpw") << "a paste past the limit is refused whole";
  field.insert("\xE0\xB8");
  EXPECT_EQ(field.text(), "annpw\xEF\xBF\xBD") << "damaged bytes arrive as U+FFFD";

  field.set_text("ab");
  field.move(CaretMove::Left, false);
  field.set_composition("ก");
  field.lay_out(fake_measure, 100);
  FieldPicture p = field.picture();
  EXPECT_EQ(p.shown, "aกb");
  EXPECT_EQ(p.composition_from, 10);
  EXPECT_EQ(p.composition_to, 20);
  EXPECT_EQ(p.caret_x, 20) << "the caret follows the composition";
  field.insert("กิ");
  field.lay_out(fake_measure, 100);
  EXPECT_EQ(field.text(), "aกิb");
  EXPECT_EQ(field.picture().composition_to, field.picture().composition_from);

  field.select_all();
  field.set_composition("ข");
  EXPECT_EQ(field.text(), "") << "a composition replaces the selection";
}

TEST(EditField, ScrollKeepsTheCaretInsideTheField) {
  // 30 characters of 10 px in a 100 px field.
  EditField field = field_with("abcdefghijklmnopqrstuvwxyz0123", 100);
  struct Step {
    CaretMove move;
    int times;
    float scroll;
  } steps[] = {
      {CaretMove::End, 1, 201},   // caret at 300, drawn at the last pixel
      {CaretMove::Left, 5, 201},  // still in view: no scroll
      {CaretMove::Left, 20, 50},  // caret at 50 reached the left edge
      {CaretMove::Home, 1, 0},
      {CaretMove::Right, 10, 1},  // caret at 100 needs one pixel more
  };
  for (const Step& s : steps) {
    for (int i = 0; i < s.times; ++i) field.move(s.move, false);
    field.lay_out(fake_measure, 100);
    const FieldPicture p = field.picture();
    EXPECT_EQ(p.scroll, s.scroll);
    EXPECT_GE(p.caret_x - p.scroll, 0);
    EXPECT_LE(p.caret_x - p.scroll, 99);
  }
  field.move(CaretMove::End, false);
  field.lay_out(fake_measure, 100);
  for (int i = 0; i < 25; ++i) field.backspace();
  field.lay_out(fake_measure, 100);
  EXPECT_EQ(field.picture().scroll, 0) << "a short text is never left scrolled";
}

TEST(EditField, MouseClickPlacesTheCaretAndDragOrShiftClickSelects) {
  EditField field = field_with("abcdefghijklmnopqrstuvwxyz0123", 100);  // scrolled by 201
  field.press_at(17, false);  // 218 on the line: nearer 220 than 210
  EXPECT_EQ(field.caret(), 22u);
  field.drag_to(-13);  // 188: left of the visible part, nearest 190
  EXPECT_EQ(field.selected_text(), "tuv");
  field.press_at(99, true);  // Shift: from the anchor to 300
  EXPECT_EQ(field.selected_text(), "wxyz0123");

  EditField thai = field_with("กินข้าว");
  thai.press_at(6, false);  // ก and its vowel are one 10 px stop: nearest is after it
  EXPECT_EQ(thai.caret(), std::string("กิ").size());
  thai.press_at(500, false);
  EXPECT_EQ(thai.caret(), thai.text().size());
}

}  // namespace
}  // namespace velkar::text
