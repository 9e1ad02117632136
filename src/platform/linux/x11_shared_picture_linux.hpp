#pragma once
// The window's picture in memory the X server reads itself (MIT-SHM): the canvas
// draws straight into it and a put is one small request, where a plain XPutImage
// pushes every pixel through the socket four times a second and blocks the loop
// while a busy server reads them. Local displays only.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <chrono>
#include <memory>

#include "platform/linux/canvas_surface_linux.hpp"

namespace velkar::os {

class SharedPicture {
 public:
  // None when the display is remote, lacks the extension or refuses the memory.
  static std::unique_ptr<SharedPicture> create(Display* display, Visual* visual, int depth, int width, int height,
                                               std::shared_ptr<const WindowFonts> fonts);
  ~SharedPicture();
  SharedPicture(const SharedPicture&) = delete;
  SharedPicture& operator=(const SharedPicture&) = delete;

  CairoCanvasSurface& canvas() { return *canvas_; }
  int width() const { return canvas_->width(); }
  int height() const { return canvas_->height(); }
  // Starts putting the picture on the window; draw nothing into it until
  // done(event) saw the server finish.
  void put(Window window, GC gc);
  bool busy() const { return busy_; }
  // Busy for so long that the server must have refused the put.
  bool stuck() const { return busy_ && std::chrono::steady_clock::now() - put_at_ > std::chrono::seconds(2); }
  // True for the event that says the last put is done.
  bool done(const XEvent& event);

 private:
  SharedPicture(Display* display, XImage* image, XShmSegmentInfo info);

  Display* display_;
  XImage* image_;
  XShmSegmentInfo info_;
  int completion_;
  std::unique_ptr<CairoCanvasSurface> canvas_;
  bool busy_ = false;
  std::chrono::steady_clock::time_point put_at_;
};

}  // namespace velkar::os
