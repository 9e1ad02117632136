// The Linux window shell: an SDL2 borderless window whose client area is the
// off-screen cairo picture, our own single-line fields, the SDL timer and user
// events for the 250 ms tick and for workers' refreshes.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/canvas_surface.hpp"
#include "platform/linux/elevation_linux.hpp"
#include "platform/linux/text_field.hpp"
#include "platform/window_shell.hpp"

extern char** environ;

namespace velkar::os {
namespace {

using ui::EditId;

constexpr std::array<EditId, 4> kFields = {EditId::UserName, EditId::Secret, EditId::Invite, EditId::BackendUrl};

// Posts into the SDL queue only while the window system is up: a push racing
// SDL_Quit corrupts the heap, so the flag is cleared under the same lock first.
class EventGate {
 public:
  // Takes the first of three consecutive event numbers: 32768 gives refresh 32768, tick 32769 and
  // close 32770. The numbers are written without the lock, so this must run before the timer
  // starts or another thread can push.
  void set_types(Uint32 first) {
    refresh_ = first;
    tick_ = first + 1;
    close_ = first + 2;
  }

  // The lock is held across SDL_PushEvent, not just the test, so shut() cannot return while a push
  // is still under way.
  void push(Uint32 type) const {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    SDL_Event event{};
    event.type = type;
    SDL_PushEvent(&event);
  }
  void shut() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  Uint32 refresh() const { return refresh_; }
  Uint32 tick() const { return tick_; }
  Uint32 close() const { return close_; }

 private:
  mutable std::mutex mutex_;
  bool open_ = true;
  Uint32 refresh_ = 0, tick_ = 0, close_ = 0;
};

// Runs on SDL's timer thread, so it only queues an event and leaves the work to the window loop.
// Returning the interval keeps the timer going; 0 would cancel it.
Uint32 push_tick(Uint32 interval, void* gate) {
  static_cast<EventGate*>(gate)->push(static_cast<EventGate*>(gate)->tick());
  return interval;
}

// Xft.dpi from the X resource database: the desktop's text scale. SDL cannot
// tell (it answers -1 on X servers without a physical size), 96 when unset.
int x_resource_dpi(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL checks this version before it fills the structure, so it must be set ahead of the call.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 96;
  const char* resources = XResourceManagerString(info.info.x11.display);
  if (resources == nullptr) return 96;
  const char* at = std::strstr(resources, "Xft.dpi:");
  if (at == nullptr) return 96;
  // The 8 skips "Xft.dpi:" and strtod skips the blanks after it. A value of 119.6 becomes 120,
  // while 72 or unreadable text gives 96, so the window never shrinks below its logical size.
  const double dpi = std::strtod(at + 8, nullptr);
  return dpi > 96 ? static_cast<int>(dpi + 0.5) : 96;
}

// xdg-open with the address as one argument: no shell sees it.
bool spawn_opener(std::string_view url) {
  std::string arg(url);
  char name[] = "xdg-open";
  char* argv[] = {name, arg.data(), nullptr};
  pid_t pid = 0;
  // Success means only that xdg-open was started; its own exit status is not looked at.
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // Reaped by a short-lived thread so no zombie stays behind.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

// Joins the UI's requests to the SDL window. Changes to the fields only mark the picture dirty,
// and paint_if_dirty redraws it once the loop comes round, so several changes cost one repaint.
// The SDL window and the events object are borrowed and must outlive this one.
class SdlWindow final : public ui::WindowHost {
 public:
  SdlWindow(SDL_Window* window, int dpi, WindowEvents& events) : window_(window), dpi_(dpi), events_(events) {
    hand_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
    arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  }
  ~SdlWindow() override {
    SDL_FreeCursor(hand_);
    SDL_FreeCursor(arrow_);
  }

  std::string edit_text(EditId id) const override { return fields_.at(id).text(); }
  void set_edit_text(EditId id, std::string_view text) override {
    fields_[id].set_text(text);
    invalidate();
  }
  void show_edit(EditId id, bool shown) override {
    shown_[id] = shown;
    // Hiding the focused field drops the focus, so typing cannot go on into a field that is no
    // longer shown.
    if (!shown && focused_ == id) set_focus(std::nullopt);
  }
  void focus_edit(EditId id) override { set_focus(id); }
  void set_edit_masked(EditId id, bool masked) override { masked_[id] = masked; }
  std::optional<ui::DrawnCaret> drawn_caret(EditId id) const override {
    if (focused_ != id) return std::nullopt;
    const TextField& field = fields_.at(id);
    return ui::DrawnCaret{field.caret(), field.composition()};
  }
  void invalidate() override { dirty_ = true; }
  // Only ends the loop in run_window_shell; the window itself is torn down there, after the
  // current handler has returned.
  void close() override { running_ = false; }
  void minimise() override { SDL_MinimizeWindow(window_); }
  void start_drag() override {}  // SDL moves the window through the hit test
  void set_hand_cursor(bool hand) override { SDL_SetCursor(hand ? hand_ : arrow_); }
  bool open_url(std::string_view url) override { return spawn_opener(url); }
  bool relaunch_elevated() override { return relaunch_elevated_linux(); }

  bool running() const { return running_; }
  void handle(const SDL_Event& event, const EventGate& gate);
  void paint_if_dirty();

 private:
  // The early return makes focus_changed fire only on a real change. focused_ is set before the
  // callback, so a handler that asks for the same field again returns at once instead of
  // recursing.
  void set_focus(std::optional<EditId> id) {
    if (focused_ == id) return;
    focused_ = id;
    if (id) {
      SDL_StartTextInput();
    } else {
      SDL_StopTextInput();
    }
    events_.focus_changed(id);
  }
  void handle_key(const SDL_KeyboardEvent& key);
  void edit_focused(const SDL_KeyboardEvent& key);
  TextField* focused_field() { return focused_ ? &fields_[*focused_] : nullptr; }

  SDL_Window* window_;
  int dpi_;
  WindowEvents& events_;
  SDL_Cursor* hand_ = nullptr;
  SDL_Cursor* arrow_ = nullptr;
  std::map<EditId, TextField> fields_ = {
      {EditId::UserName, {}}, {EditId::Secret, {}}, {EditId::Invite, {}}, {EditId::BackendUrl, {}}};
  std::map<EditId, bool> shown_;
  std::map<EditId, bool> masked_;
  std::optional<EditId> focused_;
  std::unique_ptr<CanvasSurface> surface_;  // kept: its fonts are made once
  bool dirty_ = true;
  bool running_ = true;
};

void SdlWindow::handle(const SDL_Event& event, const EventGate& gate) {
  // The registered types are known only at run time, so they cannot be case labels and are
  // compared before the switch.
  if (event.type == gate.tick()) return events_.tick();
  if (event.type == gate.refresh()) return events_.refresh();
  if (event.type == gate.close()) return close();
  switch (event.type) {
    case SDL_QUIT:
      return close();
    case SDL_MOUSEMOTION:
      return events_.mouse_moved(event.motion.x, event.motion.y);
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button == SDL_BUTTON_LEFT) events_.clicked(event.button.x, event.button.y);
      return;
    case SDL_KEYDOWN:
      return handle_key(event.key);
    case SDL_TEXTINPUT:
      if (auto* field = focused_field()) {
        // Committed text takes the place of the text being composed, so the composition is emptied
        // before the insert.
        field->set_composition("");
        field->insert(event.text.text);
        invalidate();
      }
      return;
    case SDL_TEXTEDITING:
      if (auto* field = focused_field()) {
        field->set_composition(event.edit.text);
        invalidate();
      }
      return;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED) invalidate();
      return;
    default:
      return;
  }
}

void SdlWindow::handle_key(const SDL_KeyboardEvent& key) {
  switch (key.keysym.sym) {
    // Tab and Enter go to the events object whether or not a field has the focus; other keys
    // matter only to a focused field.
    case SDLK_TAB:
      return events_.key(ShellKey::Tab);
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return events_.key(ShellKey::Enter);
    default:
      return edit_focused(key);
  }
}

void SdlWindow::edit_focused(const SDL_KeyboardEvent& key) {
  TextField* field = focused_field();
  if (field == nullptr) return;
  switch (key.keysym.sym) {
    case SDLK_BACKSPACE: field->backspace(); break;
    case SDLK_DELETE: field->erase_forward(); break;
    case SDLK_HOME: field->move_home(); break;
    case SDLK_END: field->move_end(); break;
    case SDLK_LEFT: field->move_left(); break;
    case SDLK_RIGHT: field->move_right(); break;
    case SDLK_v:
      // A plain v arrives as SDL_TEXTINPUT like any other character; handling it here as well
      // would act on it twice.
      if ((key.keysym.mod & KMOD_CTRL) == 0) return;
      if (char* text = SDL_GetClipboardText()) {
        field->insert(text);
        // SDL hands over ownership of the clipboard text, which must go back through SDL_free.
        SDL_free(text);
      }
      break;
    default:
      return;
  }
  invalidate();
}

void SdlWindow::paint_if_dirty() {
  if (!dirty_) return;
  // Cleared before painting, so an invalidate() made while events_.paint runs asks for another
  // frame instead of being lost.
  dirty_ = false;
  // Fetched anew for each paint, because SDL invalidates the window surface when the window is
  // resized.
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (target == nullptr || target->format->BytesPerPixel != 4) return;
  if (!surface_ || surface_->width() != target->w || surface_->height() != target->h) {
    auto created = create_canvas_surface(target->w, target->h, dpi_);
    if (!created) return;
    surface_ = std::move(*created);
  }
  {
    // The inner block releases the canvas before the pixels are read.
    auto canvas = surface_->begin_paint();
    events_.paint(*canvas, target->w, target->h);
  }
  const auto pixels = surface_->pixels();
  if (!pixels) return;
  events_.painted(pixels->data(), target->w, target->h);
  SDL_LockSurface(target);
  // The picture's rows are packed while SDL's may be padded to its pitch, so rows are copied one
  // by one: at a width of 401 a row is 1604 bytes, and row 2 starts at byte 3208 of the picture.
  const auto row_bytes = static_cast<std::size_t>(target->w) * 4;
  for (int row = 0; row < target->h; ++row) {
    std::memcpy(static_cast<std::uint8_t*>(target->pixels) + row * target->pitch, pixels->data() + row * row_bytes,
                row_bytes);
  }
  SDL_UnlockSurface(target);
  SDL_UpdateWindowSurface(window_);
}

// SDL may keep mouse presses in a draggable area to itself, so drags_window should not claim
// places that must receive clicks.
SDL_HitTestResult hit_test(SDL_Window*, const SDL_Point* point, void* events) {
  return static_cast<WindowEvents*>(events)->drags_window(point->x, point->y) ? SDL_HITTEST_DRAGGABLE
                                                                              : SDL_HITTEST_NORMAL;
}

// SDL from init to quit, and the window, released in reverse.
struct SdlSession {
  SDL_Window* window = nullptr;
  ~SdlSession() {
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

}  // namespace

std::expected<void, std::string> run_window_shell(const WindowShellConfig& config, WindowEvents& events,
                                                  const std::function<void(WindowPosts)>& posts) {
  // Without this hint SDL loads the GL stack for the window surface: 120 MB
  // resident instead of about 20.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A desktop session or nothing: without a display SDL would fall back to an
  // off-screen driver (or take over the console) and "run" a window nobody sees.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  // Outlives SDL_Quit: a timer callback still running then finds it shut.
  auto gate = std::make_shared<EventGate>();
  // A failed start returns before SdlSession exists, so its destructor runs only after a
  // successful SDL_Init.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) return std::unexpected(std::string(SDL_GetError()));
  // Declared after the gate and before the SdlWindow: destruction runs in reverse, so the cursors
  // and the canvas go first, then the SDL window and SDL itself, and the gate last.
  SdlSession sdl;
  sdl.window = SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                config.logical_width, config.logical_height, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  if (sdl.window == nullptr) return std::unexpected(std::string(SDL_GetError()));
  // The DPI is read through the window's display connection, so the window is first made hidden at
  // its logical size, then scaled and centred again before it is shown.
  const int dpi = x_resource_dpi(sdl.window);
  // Adding 48, half of 96, rounds to the nearest pixel: 403 at 120 DPI is 503.75 and becomes 504.
  SDL_SetWindowSize(sdl.window, (config.logical_width * dpi + 48) / 96, (config.logical_height * dpi + 48) / 96);
  SDL_SetWindowPosition(sdl.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);

  gate->set_types(SDL_RegisterEvents(3));
  SdlWindow window(sdl.window, dpi, events);
  SDL_SetWindowHitTest(sdl.window, hit_test, &events);
  // Each callback shares ownership of the gate, so a worker may still call it after this function
  // has returned; the push then does nothing.
  posts(WindowPosts{[gate] { gate->push(gate->refresh()); }, [gate] { gate->push(gate->close()); }});
  events.started(window, dpi);
  SDL_ShowWindow(sdl.window);
  const SDL_TimerID timer = SDL_AddTimer(250, push_tick, gate.get());

  SDL_Event event;
  while (window.running()) {
    window.paint_if_dirty();
    // Sleeps for at most 250 ms, then the inner loop empties the queue before the next paint. Both
    // loops test running(), so events queued behind a close are not handled.
    if (SDL_WaitEventTimeout(&event, 250)) window.handle(event, *gate);
    while (window.running() && SDL_PollEvent(&event)) window.handle(event, *gate);
  }
  SDL_HideWindow(sdl.window);
  // Shut before the timer is removed and long before SDL_Quit, so neither a late tick nor a worker
  // can push into a queue that is being torn down.
  gate->shut();
  SDL_RemoveTimer(timer);
  // Called while the SdlWindow still exists, so a handler can still read the fields through it.
  events.closing();
  return {};
}

}  // namespace velkar::os
