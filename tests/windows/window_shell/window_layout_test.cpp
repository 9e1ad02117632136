// Where the window and its fields go on screens and DPIs that no single Wine run
// shows: small screens, 120 and 144 DPI, and a reported DPI below 96.
#include <gtest/gtest.h>

#include "platform/windows/window_win32_layout.hpp"

namespace velkar::win {
namespace {

struct PlacementCase {
  const char* name;
  int screen_width, screen_height, dpi;
  WindowPlacement initial, scaled;
};

TEST(WindowLayout, PlacementCentresAndKeepsItsMargins) {
  const PlacementCase cases[] = {
      {"wide screen", 1280, 800, 96, {230, 130, 820, 540}, {230, 130, 820, 540}},
      {"below 96 counts as 96", 1280, 800, 72, {230, 130, 820, 540}, {230, 130, 820, 540}},
      {"144 DPI", 1280, 800, 144, {230, 130, 820, 540}, {25, 20, 1230, 810}},
      {"120 DPI", 1920, 1080, 120, {550, 270, 820, 540}, {447, 202, 1025, 675}},
      {"screen smaller than the window", 800, 500, 96, {40, 40, 820, 540}, {20, 20, 820, 540}},
      {"margin exactly reached", 900, 620, 96, {40, 40, 820, 540}, {40, 40, 820, 540}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(initial_placement(c.screen_width, c.screen_height, 820, 540), c.initial);
    EXPECT_EQ(scaled_placement(c.screen_width, c.screen_height, 820, 540, c.dpi), c.scaled);
  }
}

struct FieldCase {
  ui::EditId id;
  int dpi;
  ui::RectI rect;
};

// 96 DPI is the sign-in screen's table. At 120 DPI each term rounds on its own:
// the URL field is 21 high where scaling (H - 18) whole would give 20.
TEST(WindowLayout, EditFieldsSitInsideTheirFrames) {
  const FieldCase cases[] = {
      {ui::EditId::UserName, 96, {380, 194, 760, 216}},
      {ui::EditId::Secret, 96, {380, 272, 760, 294}},
      {ui::EditId::Invite, 96, {380, 350, 760, 372}},
      {ui::EditId::BackendUrl, 96, {42, 454, 278, 472}},  // 16 high, raised to 18
      {ui::EditId::UserName, 144, {570, 291, 1140, 324}},
      {ui::EditId::BackendUrl, 144, {63, 681, 417, 705}},
      {ui::EditId::UserName, 120, {475, 243, 950, 271}},
      {ui::EditId::BackendUrl, 120, {53, 568, 348, 589}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.id) << " at " << c.dpi);
    const ui::RectI r = edit_control_rect(c.id, c.dpi);
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.right, c.rect.right);
    EXPECT_EQ(r.bottom, c.rect.bottom);
  }
}

}  // namespace
}  // namespace velkar::win
