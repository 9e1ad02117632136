#pragma once
// The GDI+ flat API as the window uses it: gdiplus.dll loaded once for the life of
// the process and 26 entry points resolved by name in a fixed order. One missing
// entry leaves the whole table unusable; shapes are then skipped while GDI text
// still draws, so a system without GDI+ keeps a working window.
#include <windows.h>

#include <cstdint>
#include <functional>

namespace velkar::win {

using GpStatus = int;  // 0 is Ok
struct GpGraphics;
struct GpBrush;
struct GpPen;
struct GpPath;
struct GpRectF {
  float x, y, width, height;
};
struct GpPointF {
  float x, y;
};

struct GdiplusStartupInput {
  std::uint32_t version = 1;
  void* debug_event_callback = nullptr;
  BOOL suppress_background_thread = FALSE;
  BOOL suppress_external_codecs = FALSE;
};

// The published values of the enumerations the kit passes.
namespace gdip {
inline constexpr int kSmoothingAntiAlias = 4;
inline constexpr int kPixelOffsetHalf = 4;
inline constexpr int kUnitPixel = 2;
inline constexpr int kLineCapRound = 2;
inline constexpr int kDashCapRound = 2;
inline constexpr int kLineJoinRound = 2;
inline constexpr int kFillModeAlternate = 0;
inline constexpr int kWrapModeTile = 0;
}  // namespace gdip

struct GdiplusApi {
  GpStatus(WINAPI* startup)(ULONG_PTR* token, const GdiplusStartupInput* input, void* output) = nullptr;
  void(WINAPI* shutdown)(ULONG_PTR token) = nullptr;
  GpStatus(WINAPI* create_from_hdc)(HDC dc, GpGraphics** graphics) = nullptr;
  GpStatus(WINAPI* delete_graphics)(GpGraphics* graphics) = nullptr;
  GpStatus(WINAPI* set_smoothing_mode)(GpGraphics* graphics, int mode) = nullptr;
  GpStatus(WINAPI* set_pixel_offset_mode)(GpGraphics* graphics, int mode) = nullptr;
  GpStatus(WINAPI* create_solid_fill)(std::uint32_t argb, GpBrush** brush) = nullptr;
  GpStatus(WINAPI* create_line_brush_from_rect)(const GpRectF* rect, std::uint32_t c1, std::uint32_t c2, int mode,
                                                int wrap, GpBrush** brush) = nullptr;
  GpStatus(WINAPI* delete_brush)(GpBrush* brush) = nullptr;
  GpStatus(WINAPI* create_pen1)(std::uint32_t argb, float width, int unit, GpPen** pen) = nullptr;
  GpStatus(WINAPI* set_pen_line_cap197819)(GpPen* pen, int start, int end, int dash) = nullptr;
  GpStatus(WINAPI* set_pen_line_join)(GpPen* pen, int join) = nullptr;
  GpStatus(WINAPI* delete_pen)(GpPen* pen) = nullptr;
  GpStatus(WINAPI* create_path)(int fill_mode, GpPath** path) = nullptr;
  GpStatus(WINAPI* delete_path)(GpPath* path) = nullptr;
  GpStatus(WINAPI* add_path_arc)(GpPath* path, float x, float y, float w, float h, float start, float sweep) = nullptr;
  GpStatus(WINAPI* close_path_figure)(GpPath* path) = nullptr;
  GpStatus(WINAPI* fill_path)(GpGraphics* graphics, GpBrush* brush, GpPath* path) = nullptr;
  GpStatus(WINAPI* draw_path)(GpGraphics* graphics, GpPen* pen, GpPath* path) = nullptr;
  GpStatus(WINAPI* fill_rectangle)(GpGraphics* graphics, GpBrush* brush, float x, float y, float w, float h) = nullptr;
  GpStatus(WINAPI* fill_ellipse)(GpGraphics* graphics, GpBrush* brush, float x, float y, float w, float h) = nullptr;
  GpStatus(WINAPI* draw_ellipse)(GpGraphics* graphics, GpPen* pen, float x, float y, float w, float h) = nullptr;
  GpStatus(WINAPI* draw_arc)(GpGraphics* graphics, GpPen* pen, float x, float y, float w, float h, float start,
                             float sweep) = nullptr;
  GpStatus(WINAPI* draw_line)(GpGraphics* graphics, GpPen* pen, float x1, float y1, float x2, float y2) = nullptr;
  GpStatus(WINAPI* draw_lines)(GpGraphics* graphics, GpPen* pen, const GpPointF* points, INT count) = nullptr;
  GpStatus(WINAPI* fill_polygon)(GpGraphics* graphics, GpBrush* brush, const GpPointF* points, INT count,
                                 int fill_mode) = nullptr;
  // Kept loaded for the life of the process.
  HMODULE module = nullptr;

  // Every entry resolved.
  bool usable() const;
};

// Visits the entries in table order with their exported names.
template <typename Api, typename Visit>
void for_each_gdiplus_entry(Api& api, Visit&& visit) {
  visit(api.startup, "GdiplusStartup");
  visit(api.shutdown, "GdiplusShutdown");
  visit(api.create_from_hdc, "GdipCreateFromHDC");
  visit(api.delete_graphics, "GdipDeleteGraphics");
  visit(api.set_smoothing_mode, "GdipSetSmoothingMode");
  visit(api.set_pixel_offset_mode, "GdipSetPixelOffsetMode");
  visit(api.create_solid_fill, "GdipCreateSolidFill");
  visit(api.create_line_brush_from_rect, "GdipCreateLineBrushFromRect");
  visit(api.delete_brush, "GdipDeleteBrush");
  visit(api.create_pen1, "GdipCreatePen1");
  visit(api.set_pen_line_cap197819, "GdipSetPenLineCap197819");
  visit(api.set_pen_line_join, "GdipSetPenLineJoin");
  visit(api.delete_pen, "GdipDeletePen");
  visit(api.create_path, "GdipCreatePath");
  visit(api.delete_path, "GdipDeletePath");
  visit(api.add_path_arc, "GdipAddPathArc");
  visit(api.close_path_figure, "GdipClosePathFigure");
  visit(api.fill_path, "GdipFillPath");
  visit(api.draw_path, "GdipDrawPath");
  visit(api.fill_rectangle, "GdipFillRectangle");
  visit(api.fill_ellipse, "GdipFillEllipse");
  visit(api.draw_ellipse, "GdipDrawEllipse");
  visit(api.draw_arc, "GdipDrawArc");
  visit(api.draw_line, "GdipDrawLine");
  visit(api.draw_lines, "GdipDrawLines");
  visit(api.fill_polygon, "GdipFillPolygon");
}

// Resolves the entries in order through `lookup` (a null answer is a missing
// entry); the result is all-null, unusable, as soon as one is missing.
GdiplusApi resolve_gdiplus_api(const std::function<FARPROC(const char* name)>& lookup);

// The process-wide table, loaded on first use from gdiplus.dll.
const GdiplusApi& gdiplus_api();

// GdiplusStartup (version 1, no debug callback, background thread and external
// codecs not suppressed) and the matching GdiplusShutdown; nothing when the table
// is unusable. Start-ups are counted by GDI+, so several sessions may overlap.
class GdiplusSession {
 public:
  explicit GdiplusSession(const GdiplusApi& api);
  ~GdiplusSession();
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;

  bool started() const { return started_; }

 private:
  const GdiplusApi& api_;
  ULONG_PTR token_ = 0;
  bool started_ = false;
};

}  // namespace velkar::win
