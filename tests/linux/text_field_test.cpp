#include "platform/linux/text_field.hpp"

#include <gtest/gtest.h>

namespace velkar::os {
namespace {

TEST(TextField, BackspaceAndArrowsMoveByWholeCharacters) {
  struct Case {
    const char* text;
    int lefts;  // caret moves left this often from the end, then Backspace
    const char* after_backspace;
  } cases[] = {
      {"abc", 0, "ab"},
      {"abc", 1, "ac"},
      {"abc", 3, "abc"},                      // at the start: nothing to erase
      {"กิน", 0, "กิ"},                       // base letter alone
      {"กิน", 1, "น"},                        // consonant with its vowel above
      {"ก่า", 1, "า"},                        // tone mark stays with its consonant
      {"e\xCC\x81x", 1, "x"},                 // e + combining acute
      {"a\xFF", 0, "a"},                      // a damaged byte arrives as one U+FFFD
  };
  for (const Case& c : cases) {
    TextField field;
    field.set_text(c.text);
    for (int i = 0; i < c.lefts; ++i) field.move_left();
    field.backspace();
    EXPECT_EQ(field.text(), c.after_backspace) << c.text;
  }
}

TEST(TextField, DeleteHomeEndAndInsertAtTheCaret) {
  TextField field;
  field.set_text("กินข้าว");
  field.move_home();
  field.erase_forward();  // "กิ"
  EXPECT_EQ(field.text(), "นข้าว");
  field.move_right();
  field.insert("X");
  EXPECT_EQ(field.text(), "นXข้าว");
  field.move_end();
  field.insert("!");
  EXPECT_EQ(field.text(), "นXข้าว!");
  EXPECT_EQ(field.caret(), field.text().size());
}

TEST(TextField, PasteDropsLineBreaksAndStopsAtTheLimit) {
  TextField field;
  field.insert("ann\r\n\tpw\x7F");
  EXPECT_EQ(field.text(), "annpw");
  field.insert(std::string(TextField::kMaxBytes, 'x'));
  EXPECT_EQ(field.text(), "annpw") << "a paste past the limit is refused whole";
  field.insert("\xE0\xB8");
  EXPECT_EQ(field.text(), "annpw\xEF\xBF\xBD") << "damaged bytes arrive as U+FFFD";
}

TEST(TextField, MaskShowsOneBulletPerCharacterAndTheCompositionAtTheCaret) {
  TextField field;
  field.set_text("กินa");
  EXPECT_EQ(field.shown(true), "•••");
  field.move_left();
  EXPECT_EQ(field.shown_caret(true), std::string("••").size());
  field.set_composition("ข");
  EXPECT_EQ(field.shown(false), "กินขa");
  EXPECT_EQ(field.shown_caret(false), std::string("กินข").size());
}

}  // namespace
}  // namespace velkar::os
