#pragma once
// The desktop window's shell: one borderless, fixed-size window and its event
// loop (Win32 on Windows, Xlib on Linux). The shell owns the window, the four
// edit fields and the timer; everything the window means is decided by the
// events object the core hands in, which the shell calls on the window thread.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "ui/canvas.hpp"
#include "ui/window_host.hpp"

namespace velkar::os {

enum class ShellKey : std::uint8_t { Tab, Enter };

// Far enough left and up that no scale brings it back onto the window.
inline constexpr int kPointerGone = -100000;

class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // The window and its fields exist (not shown yet); dpi is at least 96.
  virtual void started(ui::WindowHost& host, int dpi) = 0;
  // Paints the whole client area (width x height device pixels).
  virtual void paint(ui::Canvas& canvas, int width, int height) = 0;
  // After a paint, with its pixels (B, G, R, X per pixel, top row first).
  virtual void painted(const std::uint8_t* bgra, int width, int height) = 0;
  // Positions in device pixels. A pointer that left the window moves to
  // (kPointerGone, kPointerGone), outside every region and tip.
  virtual void mouse_moved(int x, int y) = 0;
  virtual void clicked(int x, int y) = 0;
  virtual bool drags_window(int x, int y) = 0;
  virtual void key(ShellKey key) = 0;
  virtual void focus_changed(std::optional<ui::EditId> focused) = 0;
  virtual void tick() = 0;     // every 250 ms
  virtual void refresh() = 0;  // a worker posted
  // The window is gone from the screen; the shell tears itself down after this.
  virtual void closing() = 0;
  // The window moved to a monitor of another scale: the client area now has the
  // new size; the next paint is at this dpi (at least 96).
  virtual void dpi_changed(int /*dpi*/) {}
  // The user's session is ending (sign-out, shutdown): the system may end the
  // process as soon as this returns, without closing the window first. Returns
  // within a few seconds, the time the system allows.
  virtual void session_ending() {}
};

// Thread-safe posts into the window's loop. Once the window has gone they do
// nothing, whichever thread calls them and however late.
struct WindowPosts {
  std::function<void()> refresh;
  std::function<void()> close;
};

struct WindowShellConfig {
  std::string title;
  int logical_width = 820;
  int logical_height = 540;
};

// Runs the window until it closes. `posts` receives the post functions before
// `started`, so workers started from there can already use them.
std::expected<void, std::string> run_window_shell(const WindowShellConfig& config, WindowEvents& events,
                                                  const std::function<void(WindowPosts)>& posts);

}  // namespace velkar::os
