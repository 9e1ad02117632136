#pragma once
// The Linux window as the controller sees it (ui::WindowHost) and as X11 feeds
// it: one borderless window on the display, its fields, the clipboard, the input
// method, the cursor, the window drag and the paint into the off-screen cairo
// picture that is put on the screen whole.
#include <X11/Xlib.h>

#include <memory>
#include <optional>

#include "platform/canvas_surface.hpp"
#include "platform/linux/x11_clipboard_linux.hpp"
#include "platform/linux/x11_fields_linux.hpp"
#include "platform/linux/x11_input_method_linux.hpp"
#include "platform/linux/x11_shared_picture_linux.hpp"
#include "platform/window_shell.hpp"

namespace velkar::os {

class X11WindowHost final : public ui::WindowHost {
 public:
  // width x height: the window's size as created.
  X11WindowHost(Display* display, Window window, int width, int height, int dpi, WindowEvents& events);
  ~X11WindowHost() override;
  X11WindowHost(const X11WindowHost&) = delete;
  X11WindowHost& operator=(const X11WindowHost&) = delete;

  // ui::WindowHost
  std::string edit_text(ui::EditId id) const override { return fields_.text(id); }
  void set_edit_text(ui::EditId id, std::string_view text) override;
  void show_edit(ui::EditId id, bool shown) override;
  void focus_edit(ui::EditId id) override { set_focus(id); }
  void set_edit_masked(ui::EditId id, bool masked) override;
  std::optional<ui::DrawnField> drawn_field(ui::EditId id) const override { return fields_.drawn(id); }
  void invalidate() override { dirty_ = true; }
  void close() override { running_ = false; }
  void minimise() override;
  void start_drag() override;
  void set_hand_cursor(bool hand) override { hand_ = hand; }
  bool open_url(std::string_view url) override;
  bool relaunch_elevated() override;

  long input_event_mask() const { return input_method_.event_mask(); }
  bool running() const { return running_; }
  void handle(XEvent& event);
  void paint_if_dirty();

 private:
  void set_focus(std::optional<ui::EditId> id);
  void key_pressed(XKeyEvent& key);
  bool field_key(KeySym symbol, unsigned state, Time time);
  void button_pressed(const XButtonEvent& button);
  void pointer_moved(const XMotionEvent& motion);
  void pointer_left(const XCrossingEvent& crossing);
  void client_message(XClientMessageEvent& message);
  void paste(Time time);
  void update_cursor(int x, int y);
  void move_window(int root_x, int root_y);

  Display* display_;
  Window window_;
  Visual* visual_;
  int depth_;
  // Kept from the window's own events, so a paint asks the server nothing.
  int width_, height_;
  bool mapped_ = false;
  int dpi_;
  WindowEvents& events_;
  WindowFields fields_;
  Clipboard clipboard_;
  InputMethod input_method_;
  std::unique_ptr<SharedPicture> shared_;    // the picture, where the server can share it
  std::unique_ptr<CanvasSurface> surface_;  // else this one, sent whole
  GC gc_;
  Cursor arrow_, hand_cursor_, text_cursor_;
  Cursor shown_cursor_ = None;
  Atom protocols_, delete_window_, ping_, move_resize_;
  bool manager_moves_ = false;  // the window manager offers _NET_WM_MOVERESIZE
  bool hand_ = false;
  bool window_focused_ = false;
  bool dirty_ = true;
  bool running_ = true;
  bool selecting_ = false;  // the button went down in the focused field
  std::optional<ui::EditId> paste_into_;
  // The press that started a window drag, and where the window was then.
  struct Drag {
    int root_x, root_y, window_x, window_y;
  };
  std::optional<Drag> drag_;
  XButtonEvent last_press_{};
};

// Xft.dpi from the X resource database (the desktop's text scale), 96 when unset.
int x_resource_dpi(Display* display);

}  // namespace velkar::os
