#include "platform/linux/x11_window_host_linux.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/canvas_surface_linux.hpp"
#include "platform/linux/elevation_linux.hpp"

extern char** environ;

namespace velkar::os {
namespace {

using ui::EditId;

// xdg-open with the address as one argument: no shell sees it.
bool spawn_opener(std::string_view url) {
  std::string arg(url);
  char name[] = "xdg-open";
  char* argv[] = {name, arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // Reaped by a short-lived thread so no zombie stays behind.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

bool window_manager_supports(Display* display, Atom wanted) {
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM, &type, &format,
                         &count, &left, &data) != Success || data == nullptr) {
    return false;
  }
  bool found = false;
  const auto* atoms = reinterpret_cast<const Atom*>(data);
  for (unsigned long i = 0; i < count && format == 32; ++i) found = found || atoms[i] == wanted;
  XFree(data);
  return found;
}

}  // namespace

int x_resource_dpi(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (resources == nullptr) return 96;
  const char* at = std::strstr(resources, "Xft.dpi:");
  if (at == nullptr) return 96;
  const double dpi = std::strtod(at + 8, nullptr);
  return dpi > 96 ? static_cast<int>(dpi + 0.5) : 96;
}

X11WindowHost::X11WindowHost(Display* display, Window window, int width, int height, int dpi,
                             WindowEvents& events)
    : display_(display),
      window_(window),
      visual_(DefaultVisual(display, DefaultScreen(display))),
      depth_(DefaultDepth(display, DefaultScreen(display))),
      width_(width),
      height_(height),
      dpi_(dpi),
      events_(events),
      fields_(dpi),
      clipboard_(display, window),
      input_method_(display, window,
                    [this](const std::string& text) {
                      fields_.compose(text);
                      invalidate();
                    }),
      gc_(XCreateGC(display, window, 0, nullptr)),
      arrow_(XCreateFontCursor(display, XC_left_ptr)),
      hand_cursor_(XCreateFontCursor(display, XC_hand2)),
      text_cursor_(XCreateFontCursor(display, XC_xterm)),
      protocols_(XInternAtom(display, "WM_PROTOCOLS", False)),
      delete_window_(XInternAtom(display, "WM_DELETE_WINDOW", False)),
      ping_(XInternAtom(display, "_NET_WM_PING", False)),
      move_resize_(XInternAtom(display, "_NET_WM_MOVERESIZE", False)) {
  manager_moves_ = window_manager_supports(display, move_resize_);
  shared_ = SharedPicture::create(display, visual_, depth_, width, height, fields_.fonts());
}

X11WindowHost::~X11WindowHost() {
  shared_.reset();
  XFreeCursor(display_, arrow_);
  XFreeCursor(display_, hand_cursor_);
  XFreeCursor(display_, text_cursor_);
  XFreeGC(display_, gc_);
}

void X11WindowHost::set_edit_text(EditId id, std::string_view text) {
  fields_.set_text(id, text);
  invalidate();
}

void X11WindowHost::show_edit(EditId id, bool shown) {
  fields_.show(id, shown);
  if (!shown && fields_.focused() == id) set_focus(std::nullopt);
}

void X11WindowHost::set_edit_masked(EditId id, bool masked) {
  fields_.set_masked(id, masked);
  invalidate();
}

void X11WindowHost::minimise() { XIconifyWindow(display_, window_, DefaultScreen(display_)); }

bool X11WindowHost::open_url(std::string_view url) { return spawn_opener(url); }

bool X11WindowHost::relaunch_elevated() { return relaunch_elevated_linux(); }

// A window manager moves the window itself (snapping, its own limits); without
// one the window follows the pointer until the button comes up.
void X11WindowHost::start_drag() {
  if (manager_moves_) {
    XUngrabPointer(display_, CurrentTime);
    XEvent move{};
    move.xclient.type = ClientMessage;
    move.xclient.window = window_;
    move.xclient.message_type = move_resize_;
    move.xclient.format = 32;
    move.xclient.data.l[0] = last_press_.x_root;
    move.xclient.data.l[1] = last_press_.y_root;
    move.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
    move.xclient.data.l[3] = Button1;
    move.xclient.data.l[4] = 1;  // a normal application
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &move);
    return;
  }
  Window child = None;
  int x = 0, y = 0;
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  drag_ = Drag{last_press_.x_root, last_press_.y_root, x, y};
}

void X11WindowHost::move_window(int root_x, int root_y) {
  XMoveWindow(display_, window_, drag_->window_x + root_x - drag_->root_x, drag_->window_y + root_y - drag_->root_y);
}

void X11WindowHost::set_focus(std::optional<EditId> id) {
  if (fields_.focused() == id) return;
  // Text still being composed stays in the field it was typed in, as the
  // user saw it there, and none of it follows into the next one.
  if (fields_.focused()) {
    const std::string pending = input_method_.complete();
    fields_.compose("");
    if (!pending.empty()) fields_.insert(pending);
  }
  fields_.set_focused(id);
  input_method_.set_focus(id.has_value());
  events_.focus_changed(id);
  invalidate();
}

void X11WindowHost::paste(Time time) {
  if (!fields_.focused()) return;
  if (auto own = clipboard_.paste(time)) {
    fields_.insert(*own);
  } else {
    paste_into_ = fields_.focused();
  }
}

// The keys an EDIT control answers; true when the key was one of them.
bool X11WindowHost::field_key(KeySym symbol, unsigned state, Time time) {
  const bool shift = (state & ShiftMask) != 0;
  const bool ctrl = (state & ControlMask) != 0;
  switch (symbol) {
    case XK_BackSpace: fields_.key(FieldKey::Backspace, false); return true;
    case XK_Delete:
    case XK_KP_Delete:
      if (shift) {
        clipboard_.copy(fields_.cut(), time);
      } else {
        fields_.key(FieldKey::Delete, false);
      }
      return true;
    case XK_Left: case XK_KP_Left: fields_.key(FieldKey::Left, shift); return true;
    case XK_Right: case XK_KP_Right: fields_.key(FieldKey::Right, shift); return true;
    case XK_Home: case XK_KP_Home: fields_.key(FieldKey::Home, shift); return true;
    case XK_End: case XK_KP_End: fields_.key(FieldKey::End, shift); return true;
    case XK_Insert:
    case XK_KP_Insert:
      if (shift) paste(time);
      if (ctrl && !fields_.selected_text().empty()) clipboard_.copy(fields_.selected_text(), time);
      return true;
    default:
      break;
  }
  if (!ctrl) return false;
  switch (symbol) {
    case XK_a: case XK_A: fields_.key(FieldKey::SelectAll, false); return true;
    case XK_c: case XK_C:
      if (!fields_.selected_text().empty()) clipboard_.copy(fields_.selected_text(), time);
      return true;
    case XK_x: case XK_X:
      if (!fields_.selected_text().empty()) clipboard_.copy(fields_.cut(), time);
      return true;
    case XK_v: case XK_V: paste(time); return true;
    default: return true;  // other Ctrl chords type nothing
  }
}

void X11WindowHost::key_pressed(XKeyEvent& key) {
  KeySym symbol = NoSymbol;
  const std::string text = input_method_.lookup(key, symbol);
  if (symbol == XK_Tab || symbol == XK_ISO_Left_Tab) return events_.key(ShellKey::Tab);
  if (symbol == XK_Return || symbol == XK_KP_Enter) return events_.key(ShellKey::Enter);
  if (!fields_.focused()) return;
  if (!field_key(symbol, key.state, key.time)) {
    if ((key.state & Mod1Mask) != 0 || text.empty()) return;
    fields_.insert(text);
  }
  invalidate();
}

void X11WindowHost::button_pressed(const XButtonEvent& button) {
  if (button.button != Button1) return;
  last_press_ = button;
  if (const auto field = fields_.field_at(button.x, button.y)) {
    // A field takes its own clicks, as a child control does.
    set_focus(*field);
    fields_.press(button.x, (button.state & ShiftMask) != 0);
    selecting_ = true;
    invalidate();
    return;
  }
  events_.clicked(button.x, button.y);
}

void X11WindowHost::pointer_moved(const XMotionEvent& motion) {
  if (drag_) return move_window(motion.x_root, motion.y_root);
  if (selecting_) {
    fields_.drag(motion.x);
    invalidate();
  }
  events_.mouse_moved(motion.x, motion.y);
  update_cursor(motion.x, motion.y);
}

// Hover looks and tips end when the pointer leaves, as on a move off a control.
// The window dragged without a window manager follows the pointer, which may
// slip outside it for a moment: that is no leaving.
void X11WindowHost::pointer_left(const XCrossingEvent& crossing) {
  if (drag_ || crossing.detail == NotifyInferior) return;
  events_.mouse_moved(kPointerGone, kPointerGone);
}

void X11WindowHost::update_cursor(int x, int y) {
  const Cursor wanted = fields_.field_at(x, y) ? text_cursor_ : hand_ ? hand_cursor_ : arrow_;
  if (wanted == shown_cursor_) return;
  XDefineCursor(display_, window_, wanted);
  shown_cursor_ = wanted;
}

void X11WindowHost::client_message(XClientMessageEvent& message) {
  if (message.message_type != protocols_) return;
  const auto protocol = static_cast<Atom>(message.data.l[0]);
  if (protocol == delete_window_) return close();
  if (protocol == ping_) {
    // Answered from the event loop: the window manager's (and the stall
    // meter's) sign that the window is alive.
    message.window = DefaultRootWindow(display_);
    XSendEvent(display_, message.window, False, SubstructureNotifyMask | SubstructureRedirectMask,
               reinterpret_cast<XEvent*>(&message));
  }
}

void X11WindowHost::handle(XEvent& event) {
  if (shared_ && shared_->done(event)) return;
  if (input_method_.filter(event)) return;
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) invalidate();
      return;
    case MapNotify:
      mapped_ = true;
      return invalidate();
    case UnmapNotify:
      mapped_ = false;
      return;
    case ConfigureNotify:
      width_ = event.xconfigure.width;
      height_ = event.xconfigure.height;
      return;
    case KeyPress:
      return key_pressed(event.xkey);
    case ButtonPress:
      return button_pressed(event.xbutton);
    case ButtonRelease:
      if (event.xbutton.button == Button1) {
        selecting_ = false;
        drag_.reset();
      }
      return;
    case MotionNotify:
      // Of moves queued one after the other only the last matters; never past
      // a press or release, which must see the pointer where it was then.
      while (XEventsQueued(display_, QueuedAlready) > 0) {
        XEvent next;
        XPeekEvent(display_, &next);
        if (next.type != MotionNotify) break;
        XNextEvent(display_, &event);
      }
      return pointer_moved(event.xmotion);
    case LeaveNotify:
      return pointer_left(event.xcrossing);
    case FocusIn:
      window_focused_ = true;
      input_method_.set_focus(fields_.focused().has_value());
      return;
    case FocusOut:
      window_focused_ = false;
      input_method_.set_focus(false);
      return;
    case MappingNotify:
      // xdotool and keyboard switchers remap keys on the fly.
      XRefreshKeyboardMapping(&event.xmapping);
      return;
    case ClientMessage:
      return client_message(event.xclient);
    case SelectionRequest:
      return clipboard_.on_request(event.xselectionrequest);
    case SelectionClear:
      return clipboard_.on_clear();
    case SelectionNotify:
      if (auto text = clipboard_.on_notify(event.xselection); text && paste_into_ && paste_into_ == fields_.focused()) {
        fields_.insert(*text);
        invalidate();
      }
      return;
    default:
      return;
  }
}

void X11WindowHost::paint_if_dirty() {
  if (!dirty_ || !mapped_) return;
  // The server still reads the last picture: this paint waits for it. One that
  // never answers gets the picture sent whole from now on.
  if (shared_ && shared_->stuck()) shared_.reset();
  if (shared_ && shared_->busy()) return;
  dirty_ = false;
  const int width = width_, height = height_;
  if (shared_ && shared_->width() == width && shared_->height() == height) {
    {
      auto canvas = shared_->canvas().begin_paint();
      events_.paint(*canvas, width, height);
    }
    cairo_surface_t* picture = shared_->canvas().surface();
    events_.painted(cairo_image_surface_get_data(picture), width, height);
    return shared_->put(window_, gc_);
  }
  if (!surface_ || surface_->width() != width || surface_->height() != height) {
    auto created = create_canvas_surface(width, height, fields_.fonts());
    if (!created) return;
    surface_ = std::move(*created);
  }
  {
    auto canvas = surface_->begin_paint();
    events_.paint(*canvas, width, height);
  }
  cairo_surface_t* picture = static_cast<CairoCanvasSurface&>(*surface_).surface();
  auto* data = reinterpret_cast<char*>(cairo_image_surface_get_data(picture));
  const int stride = cairo_image_surface_get_stride(picture);
  // ARGB32 rows are the screenshot's B, G, R, X rows when there is no padding,
  // which is the case for every width (4 bytes a pixel).
  if (stride == width * 4) events_.painted(reinterpret_cast<const std::uint8_t*>(data), width, height);
  XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, data,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, stride);
  if (image == nullptr) return;
  XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  image->data = nullptr;  // the picture's own pixels
  XDestroyImage(image);
}

}  // namespace velkar::os
