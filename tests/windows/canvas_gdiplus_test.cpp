// The GDI+ and GDI canvas under Wine, whose GDI+ draws without anti-aliasing: the
// shared picture sampled at known places, the text rules, the fonts, and a
// GDI+ table with an entry missing, which must leave shapes out and keep text.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/canvas_surface.hpp"
#include "platform/windows/canvas_surface_windows.hpp"
#include "platform/windows/gdi_text.hpp"
#include "platform/windows/gdiplus_api.hpp"
#include "support/canvas_scene.hpp"

namespace velkar::test {
namespace {

// Draws shared scenes on a canvas surface and compares the pixels read back with expected samples,
// once with the full GDI+ table and once with an entry removed. Here a scene is painted on the
// canvas from begin_paint(), and only then are the pixels fetched and wrapped in a Picture for
// sampling. Other tests check how the GDI+ table is resolved, the fonts made for a DPI and the
// flags handed to DrawText, none of which need a surface.
Picture paint(os::CanvasSurface& surface, void (*scene)(ui::Canvas&)) {
  scene(*surface.begin_paint());
  auto pixels = surface.pixels();
  EXPECT_TRUE(pixels) << pixels.error();
  return Picture(surface.width(), surface.height(), std::move(*pixels));
}

// The shapes go first, so the text is drawn over them and not covered.
void paint_both(ui::Canvas& canvas) {
  paint_shape_scene(canvas);
  paint_text_scene(canvas);
}

// Walks an empty table just for its names, so the list follows the table's own definition.
std::vector<const char*> entry_names() {
  std::vector<const char*> names;
  win::GdiplusApi api;
  win::for_each_gdiplus_entry(api, [&names](auto&, const char* name) { names.push_back(name); });
  return names;
}

// GetModuleHandleW finds only a library that is already loaded, so gdiplus_api() must have run
// first, as the assertions at the start of the next test ensure.
FARPROC from_gdiplus(const char* name) { return GetProcAddress(GetModuleHandleW(L"gdiplus.dll"), name); }

TEST(GdiplusApi, SystemLibraryResolvesEveryEntryAndAnyMissingOneLeavesTheTableUnusable) {
  ASSERT_TRUE(win::gdiplus_api().usable());
  ASSERT_NE(win::gdiplus_api().module, nullptr);
  const std::vector<const char*> names = entry_names();
  // Has to change with the table; it also keeps the loop below from passing on an empty list.
  ASSERT_EQ(names.size(), 26u);
  // A std::string, so that the comparison in the lambda is by text and not by pointer.
  for (const std::string missing : names) {
    const win::GdiplusApi api = win::resolve_gdiplus_api(
        [&missing](const char* name) { return missing == name ? nullptr : from_gdiplus(name); });
    EXPECT_FALSE(api.usable()) << "without " << missing;
    // Startup is cleared even when a different entry is the missing one: a partly resolved table
    // must not keep it.
    EXPECT_EQ(api.startup, nullptr) << "without " << missing;
  }
}

TEST(GdiplusCanvas, ShapesShowTheirColoursAtKnownPlaces) {
  auto surface = os::create_canvas_surface(kSceneWidth, kSceneHeight, 96);
  ASSERT_TRUE(surface) << surface.error();
  expect_shape_samples(paint(**surface, paint_shape_scene), shape_scene_samples());
}

TEST(GdiplusCanvas, TextIsAlignedCentredClippedAndWrapped) {
  auto surface = os::create_canvas_surface(kSceneWidth, kSceneHeight, 96);
  ASSERT_TRUE(surface) << surface.error();
  expect_text_scene(paint(**surface, paint_both));
}

// As the window would run on a system whose gdiplus.dll lacks one entry point.
TEST(GdiplusCanvas, WithAnEntryMissingShapesAreLeftOutAndTextStillDraws) {
  // A copy, so clearing the entry does not affect the table that other tests get from
  // gdiplus_api().
  win::GdiplusApi api = win::gdiplus_api();
  api.fill_path = nullptr;
  auto surface = win::create_gdiplus_surface(api, kSceneWidth, kSceneHeight, 96);
  ASSERT_TRUE(surface) << surface.error();
  const Picture picture = paint(**surface, paint_both);
  // With the shapes left out, their sample points stay black, and the text is checked against that
  // same background.
  const Rgb untouched{0, 0, 0};
  for (const ColorSample& s : shape_scene_samples()) {
    EXPECT_EQ(picture.at(s.x, s.y), untouched) << s.what;
  }
  expect_text_scene(picture, untouched);
}

TEST(GdiFonts, HeightsFollowTheDpiWithTheKitsFaceWeightAndQuality) {
  struct Case {
    int dpi;
    ui::FontId font;
    LONG height;
    LONG weight;
    const wchar_t* face;
  };
  // Heights are the font size times dpi / 96, rounded: 13 at 144 dpi is 19.5 and gives 20. The 72
  // dpi row stays at 11 instead of shrinking to 8, so 96 is the lowest scale. The minus sign asks
  // GDI for character height, not cell height.
  const Case cases[] = {
      {96, ui::FontId::Body13, -13, 400, L"Segoe UI"},   {144, ui::FontId::Body13, -20, 400, L"Segoe UI"},
      {144, ui::FontId::Semi14, -21, 600, L"Segoe UI"},  {120, ui::FontId::Title24, -30, 700, L"Segoe UI"},
      {144, ui::FontId::Mono26, -39, 700, L"Consolas"},  {72, ui::FontId::Caps11, -11, 600, L"Segoe UI"},
  };
  for (const Case& c : cases) {
    const win::GdiFonts fonts(c.dpi);
    LOGFONTW font{};
    // GetObjectW returns the bytes it wrote and 0 on failure, so this also catches a font that was
    // not created.
    ASSERT_EQ(GetObjectW(fonts.get(c.font), sizeof font, &font), static_cast<int>(sizeof font));
    EXPECT_EQ(font.lfHeight, c.height) << "dpi " << c.dpi << " font " << int(c.font);
    EXPECT_EQ(font.lfWeight, c.weight);
    EXPECT_EQ(std::wstring(font.lfFaceName), c.face);
    EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
    EXPECT_EQ(font.lfQuality, CLEARTYPE_QUALITY);
    EXPECT_EQ(font.lfPitchAndFamily, FF_SWISS);
  }
}

TEST(GdiText, SingleLineFlagsGainCentringAndEllipsisAndParagraphsOnlyNoPrefix) {
  struct Case {
    unsigned flags;
    UINT format;
  };
  for (const Case& c : {Case{0, 0x8824}, Case{1, 0x8825}, Case{2, 0x8826}, Case{0x10, 0x810}, Case{0x11, 0x811}}) {
    EXPECT_EQ(win::draw_text_format(c.flags), c.format) << c.flags;
  }
}

}  // namespace
}  // namespace velkar::test
