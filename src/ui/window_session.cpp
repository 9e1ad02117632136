/*
 * Carries the shell's window events to a controller that exists from started() on, and saves one
 * picture in a test run. started() has to come first, since most handlers use the controller
 * directly. Mouse positions pass through logical() with the DPI kept in the window state, so a DPI
 * change counts from the next event.
 */
#include "ui/window_session.hpp"

#include <fstream>
#include <span>

#include "ui/bmp_writer.hpp"

namespace velkar::ui {

void write_screenshot(const std::filesystem::path& path, const std::uint8_t* bgra, int width, int height) {
  // The casts make the product a size_t computation: 820 x 540 at four bytes a pixel gives
  // 1,771,200 bytes.
  const auto size = static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height);
  auto bytes = encode_screenshot_bmp(width, height, std::span(bgra, size));
  if (!bytes) return;
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

void WindowSession::started(WindowHost& host, int dpi) {
  // Set before the controller is built, so start() already finds the real DPI, raised to 96 if
  // lower.
  state_.dpi = dpi < 96 ? 96 : dpi;
  controller_.emplace(state_, host, workers_);
  controller_->start();
}

void WindowSession::paint(Canvas& canvas, int, int) { controller_->paint(canvas); }

void WindowSession::painted(const std::uint8_t* bgra, int width, int height) {
  const auto& path = state_.test_options.picture_path;
  if (!path || state_.screenshot_taken || state_.tick < kScreenshotTick) return;
  // Marked before the write, so a write that fails is not tried again on each later frame.
  state_.screenshot_taken = true;
  write_screenshot(*path, bgra, width, height);
}

void WindowSession::mouse_moved(int x, int y) { controller_->on_mouse_move(logical(x, y)); }

void WindowSession::clicked(int x, int y) { controller_->on_click(logical(x, y)); }

// Can be asked before started(); the answer is then false.
bool WindowSession::drags_window(int x, int y) { return controller_ && controller_->drags_window(logical(x, y)); }

void WindowSession::key(os::ShellKey key) { controller_->on_key(key == os::ShellKey::Tab ? Key::Tab : Key::Enter); }

void WindowSession::focus_changed(std::optional<EditId> focused) { controller_->on_focus_changed(focused); }

void WindowSession::tick() { controller_->on_tick(); }

void WindowSession::refresh() { controller_->on_refresh(); }

void WindowSession::dpi_changed(int dpi) { state_.dpi = dpi < 96 ? 96 : dpi; }

void WindowSession::session_ending() {
  if (controller_) controller_->end_session(kSessionEndLimit);
}

void WindowSession::closing() {
  // The workers share this poster, so it is shut before the controller is torn down.
  poster_->shut_down();
  if (controller_) controller_->tear_down();
}

}  // namespace velkar::ui
