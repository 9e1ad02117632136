// The Linux window shell: one borderless X11 window (Xlib, for the input
// method), whose loop waits on the display, a 250 ms timer and the workers'
// posts, and paints the off-screen cairo picture when something changed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/linux/x11_window_host_linux.hpp"
#include "platform/window_shell.hpp"
#include "ui/window_placement.hpp"

namespace velkar::os {
namespace {

// Posts from any thread wake the loop through an eventfd; once the window has
// gone the descriptor is closed and a late post does nothing.
class PostGate {
 public:
  PostGate() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~PostGate() { shut(); }
  PostGate(const PostGate&) = delete;
  PostGate& operator=(const PostGate&) = delete;

  int fd() const { return fd_; }
  void post(bool close) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    (close ? close_ : refresh_).store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
  }
  // What was posted since the last take: {refresh, close}.
  std::pair<bool, bool> take() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(fd_, &count, sizeof count);
    return {refresh_.exchange(false), close_.exchange(false)};
  }
  void shut() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::mutex mutex_;
  int fd_;
  std::atomic<bool> refresh_{false}, close_{false};
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Descriptor repaint_timer() {
  Descriptor timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  itimerspec every{};
  every.it_interval.tv_nsec = 250'000'000;
  every.it_value.tv_nsec = 250'000'000;
  if (timer.get() >= 0) timerfd_settime(timer.get(), 0, &every, nullptr);
  return timer;
}

// Xlib's default handler ends the process on any protocol error, such as a
// clipboard requestor that went away before our answer: those are not fatal here.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

// The part of the screen free for windows (without panels), as the window
// manager tells it; the whole screen without one.
struct Area {
  int x, y, width, height;
};
Area work_area(Display* display) {
  const int screen = DefaultScreen(display);
  Area area{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, RootWindow(display, screen), XInternAtom(display, "_NET_WORKAREA", False), 0, 4,
                         False, XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
      data != nullptr && format == 32 && count >= 4) {
    const auto* v = reinterpret_cast<const long*>(data);
    if (v[2] > 0 && v[3] > 0) area = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                      static_cast<int>(v[3])};
  }
  if (data != nullptr) XFree(data);
  return area;
}

void set_atom_list(Display* display, Window window, const char* property, Atom type, const long* values, int count) {
  XChangeProperty(display, window, XInternAtom(display, property, False), type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values), count);
}

// Title, pid, no decorations, a fixed size at the chosen place, the close and
// ping protocols.
void describe_window(Display* display, Window window, const WindowShellConfig& config,
                     const ui::WindowPlacement& at) {
  XSizeHints size{};
  size.flags = PPosition | USPosition | PMinSize | PMaxSize;
  size.x = at.x;
  size.y = at.y;
  size.min_width = size.max_width = at.width;
  size.min_height = size.max_height = at.height;
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  char name[] = "velkar-client";
  char class_name[] = "Velkar";
  XClassHint class_hint{name, class_name};
  Xutf8SetWMProperties(display, window, config.title.c_str(), config.title.c_str(), nullptr, 0, &size, &hints,
                       &class_hint);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(config.title.data()), static_cast<int>(config.title.size()));
  const long pid = ::getpid();
  set_atom_list(display, window, "_NET_WM_PID", XA_CARDINAL, &pid, 1);
  const long no_decorations[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
  const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display, window, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(no_decorations), 5);
  const long normal = static_cast<long>(XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False));
  set_atom_list(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM, &normal, 1);
  std::array<Atom, 2> protocols = {XInternAtom(display, "WM_DELETE_WINDOW", False),
                                   XInternAtom(display, "_NET_WM_PING", False)};
  XSetWMProtocols(display, window, protocols.data(), static_cast<int>(protocols.size()));
}

// The picture goes to the screen as it is: 32-bit pixels, 8 bits a channel.
bool true_colour(Display* display) {
  const Visual* visual = DefaultVisual(display, DefaultScreen(display));
  const int depth = DefaultDepth(display, DefaultScreen(display));
  return (depth == 24 || depth == 32) && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
         visual->blue_mask == 0xFF;
}

constexpr long kEventMask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | LeaveWindowMask | FocusChangeMask | StructureNotifyMask;

void run_loop(Display* display, X11WindowHost& host, WindowEvents& events, PostGate& gate) {
  const Descriptor timer = repaint_timer();
  std::array<pollfd, 3> waits = {{{ConnectionNumber(display), POLLIN, 0}, {timer.get(), POLLIN, 0},
                                  {gate.fd(), POLLIN, 0}}};
  while (host.running()) {
    while (host.running() && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      host.handle(event);
    }
    if (!host.running()) break;
    host.paint_if_dirty();
    XFlush(display);
    if (XPending(display) > 0) continue;
    if (::poll(waits.data(), waits.size(), -1) < 0) continue;
    if ((waits[1].revents & POLLIN) != 0) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const auto read = ::read(timer.get(), &expirations, sizeof expirations);
      events.tick();
    }
    if ((waits[2].revents & POLLIN) != 0) {
      const auto [refresh, close] = gate.take();
      if (refresh) events.refresh();
      if (close) host.close();
    }
  }
}

}  // namespace

std::expected<void, std::string> run_window_shell(const WindowShellConfig& config, WindowEvents& events,
                                                  const std::function<void(WindowPosts)>& posts) {
  XSetErrorHandler(ignore_x_error);
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::unexpected(std::string("cannot open the X display (DISPLAY not set or not reachable)"));
  Display* d = display.get();
  if (!true_colour(d)) return std::unexpected(std::string("the X screen is not 24-bit true colour"));
  const Area area = work_area(d);
  // A window taller or wider than the screen draws at the largest scale that
  // fits, so that all of it stays on the screen.
  const int dpi = ui::fitting_dpi(area.width, area.height, config.logical_width, config.logical_height,
                                  x_resource_dpi(d));
  ui::WindowPlacement at = ui::scaled_placement(area.width, area.height, config.logical_width,
                                                config.logical_height, dpi);
  at.x += area.x;
  at.y += area.y;

  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0x0B0B10;  // the window's own background, before the first paint
  attributes.event_mask = kEventMask;
  const Window window =
      XCreateWindow(d, DefaultRootWindow(d), at.x, at.y, static_cast<unsigned>(at.width),
                    static_cast<unsigned>(at.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWBackPixel | CWEventMask, &attributes);
  if (window == None) return std::unexpected(std::string("XCreateWindow failed"));
  describe_window(d, window, config, at);

  auto gate = std::make_shared<PostGate>();
  {
    X11WindowHost host(d, window, at.width, at.height, dpi, events);
    XSelectInput(d, window, kEventMask | host.input_event_mask());
    if (posts) posts(WindowPosts{[gate] { gate->post(false); }, [gate] { gate->post(true); }});
    events.started(host, dpi);
    XMapWindow(d, window);
    run_loop(d, host, events, *gate);
    // A teardown that takes a while (the tunnel) must not look like a hung window.
    XUnmapWindow(d, window);
    XFlush(d);
    gate->shut();
    events.closing();
  }
  XDestroyWindow(d, window);
  return {};
}

}  // namespace velkar::os
