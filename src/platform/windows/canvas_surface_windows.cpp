/*
 * Keeps the pixels of a window or screenshot in a bitmap that GDI draws on and the program reads
 * directly. The create function makes the DC and then the bitmap, and hands both to a MemoryBitmap
 * that the surface owns. Each begin_paint gives a new canvas on that same DC; it refers to the
 * surface's DC and fonts, so it must go before the surface does. Destroying the canvas finishes
 * the paint, after which pixels() copies the memory out.
 */
#include "platform/windows/canvas_surface_windows.hpp"

#include <type_traits>

#include <fmt/format.h>

#include "platform/windows/canvas_gdiplus.hpp"
#include "ui/scale.hpp"

namespace velkar::win {
namespace {

// Negative height: the first row in memory is the top one, as the screenshot takes it.
BITMAPINFO top_down_32bit(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  // Four bytes a pixel keep every row a multiple of four, as a DIB requires, so rows have no
  // padding: 3 pixels take exactly 12 bytes.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

MemoryBitmap::MemoryBitmap(HDC dc, HBITMAP bitmap, void* bits)
    : dc_(dc), bitmap_(bitmap), previous_(SelectObject(dc, bitmap)), bits_(bits) {}

MemoryBitmap::~MemoryBitmap() {
  // GDI does not delete a bitmap that is still selected into a DC, so the earlier one goes back
  // first.
  SelectObject(dc_, previous_);
  DeleteObject(bitmap_);
  DeleteDC(dc_);
}

GdiplusCanvasSurface::GdiplusCanvasSurface(const GdiplusApi& api, std::unique_ptr<MemoryBitmap> bitmap, int width,
                                           int height, int dpi)
    : api_(api), session_(api), bitmap_(std::move(bitmap)), fonts_(ui::Scale(dpi).dpi()), width_(width),
      height_(height) {}

std::unique_ptr<ui::Canvas> GdiplusCanvasSurface::begin_paint() {
  // Text then leaves the shapes behind it visible instead of filling its background.
  SetBkMode(bitmap_->dc(), TRANSPARENT);
  return std::make_unique<GdiplusCanvas>(api_, bitmap_->dc(), fonts_);
}

// The DIB section's own memory, already top-down with rows of exactly width x 4 bytes.
std::expected<std::vector<std::uint8_t>, std::string> GdiplusCanvasSurface::pixels() const {
  // GDI may still hold drawing calls in its batch; they must reach the memory before it is copied.
  GdiFlush();
  const std::size_t size = static_cast<std::size_t>(width_) * 4 * static_cast<std::size_t>(height_);
  return std::vector<std::uint8_t>(bitmap_->bits(), bitmap_->bits() + size);
}

std::expected<std::unique_ptr<GdiplusCanvasSurface>, std::string> create_gdiplus_surface(const GdiplusApi& api,
                                                                                        int width, int height,
                                                                                        int dpi) {
  if (width < 1 || height < 1) return std::unexpected(fmt::format("bad canvas size {} x {}", width, height));
  // Held by a smart pointer so that a failure below still deletes the DC; release() later passes
  // it to the MemoryBitmap.
  std::unique_ptr<std::remove_pointer_t<HDC>, decltype(&DeleteDC)> dc(CreateCompatibleDC(nullptr), &DeleteDC);
  if (!dc) return std::unexpected(fmt::format("CreateCompatibleDC failed (Win32 error {})", GetLastError()));
  const BITMAPINFO info = top_down_32bit(width, height);
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) {
    return std::unexpected(
        fmt::format("CreateDIBSection {} x {} failed (Win32 error {})", width, height, GetLastError()));
  }
  auto memory = std::make_unique<MemoryBitmap>(dc.release(), bitmap, bits);
  return std::make_unique<GdiplusCanvasSurface>(api, std::move(memory), width, height, dpi);
}

}  // namespace velkar::win

namespace velkar::os {

std::expected<std::unique_ptr<CanvasSurface>, std::string> create_canvas_surface(int width, int height, int dpi) {
  auto surface = win::create_gdiplus_surface(win::gdiplus_api(), width, height, dpi);
  if (!surface) return std::unexpected(surface.error());
  return std::unique_ptr<CanvasSurface>(std::move(*surface));
}

}  // namespace velkar::os
