/*
 * Places an X image and a cairo surface over one System V shared memory segment. create() sets the
 * pieces up in turn; when a step fails it releases what it already holds and returns null. After
 * that put() marks the picture busy and done() clears the mark on the server's completion event,
 * so the caller has to pass its events through done() and draw nothing in between.
 */
#include "platform/linux/x11_shared_picture_linux.hpp"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <string_view>

namespace velkar::os {
namespace {

// A display on this machine: ":0", ":0.0" or "unix:0".
bool local_display(Display* display) {
  const std::string_view name = DisplayString(display);
  return name.starts_with(':') || name.starts_with("unix:");
}

}  // namespace

std::unique_ptr<SharedPicture> SharedPicture::create(Display* display, Visual* visual, int depth, int width,
                                                     int height, std::shared_ptr<const WindowFonts> fonts) {
  if (!local_display(display) || XShmQueryExtension(display) != True) return nullptr;
  XShmSegmentInfo info{};
  XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image == nullptr) return nullptr;
  // The cairo surface needs 4-byte pixels in rows without padding: an image 300 pixels wide must
  // have exactly 1200 bytes per line, and another layout is turned down.
  if (image->bits_per_pixel != 32 || image->bytes_per_line != width * 4) {
    XDestroyImage(image);
    return nullptr;
  }
  info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height),
                      IPC_CREAT | 0600);
  if (info.shmid < 0) {
    XDestroyImage(image);
    return nullptr;
  }
  void* memory = shmat(info.shmid, nullptr, 0);
  if (memory == reinterpret_cast<void*>(-1)) {
    shmctl(info.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    return nullptr;
  }
  info.shmaddr = image->data = static_cast<char*>(memory);
  info.readOnly = False;
  const bool attached = XShmAttach(display, &info) == True;
  // Waits until the server has handled the attach, so the removal mark below cannot overtake it.
  XSync(display, False);
  // Marked for removal once the server holds it: it goes when both sides have
  // let go, crash or not.
  shmctl(info.shmid, IPC_RMID, nullptr);
  if (!attached) {
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(memory);
    return nullptr;
  }
  std::unique_ptr<SharedPicture> picture(new SharedPicture(display, image, info));
  CairoSurfacePtr surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(memory),
                                                              CAIRO_FORMAT_ARGB32, width, height,
                                                              image->bytes_per_line));
  // On this return the surface goes first, then the picture, whose destructor detaches the server
  // and unmaps the memory.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  picture->canvas_ = std::make_unique<CairoCanvasSurface>(std::move(surface), std::move(fonts));
  return picture;
}

// The image names its segment by address: from now on, this object's copy.
SharedPicture::SharedPicture(Display* display, XImage* image, XShmSegmentInfo info)
    : display_(display), image_(image), info_(info), completion_(XShmGetEventBase(display) + ShmCompletion) {
  image_->obdata = reinterpret_cast<char*>(&info_);
}

SharedPicture::~SharedPicture() {
  // The canvas draws into the mapped memory, so it has to go before shmdt.
  canvas_.reset();
  XShmDetach(display_, &info_);
  XSync(display_, False);
  image_->data = nullptr;
  XDestroyImage(image_);
  shmdt(info_.shmaddr);
}

void SharedPicture::put(Window window, GC gc) {
  // The last argument asks for the completion event done() looks for; without it busy_ would stay
  // set.
  XShmPutImage(display_, window, gc, image_, 0, 0, 0, 0, static_cast<unsigned>(width()),
               static_cast<unsigned>(height()), True);
  busy_ = true;
  put_at_ = std::chrono::steady_clock::now();
}

bool SharedPicture::done(const XEvent& event) {
  if (event.type != completion_) return false;
  busy_ = false;
  return true;
}

}  // namespace velkar::os
