#pragma once
// The core side of a running window: turns the shell's events (device pixels,
// system keys) into controller calls, writes the test screenshot once, and
// shuts the refresh poster before the window system goes away.
#include <chrono>
#include <optional>

#include "platform/window_shell.hpp"
#include "ui/refresh_poster.hpp"
#include "ui/window_controller.hpp"

namespace velkar::ui {

inline constexpr std::uint32_t kScreenshotTick = 6;
// Windows ends a process about 5 s after its session-end notice, whatever it
// is doing; the teardown's wait ends a little before.
inline constexpr std::chrono::milliseconds kSessionEndLimit{4500};

class WindowSession final : public os::WindowEvents {
 public:
  WindowSession(WindowState& state, WindowWorkers workers, SharedRefreshPoster poster)
      : state_(state), workers_(std::move(workers)), poster_(std::move(poster)) {}

  void started(WindowHost& host, int dpi) override;
  void paint(Canvas& canvas, int width, int height) override;
  void painted(const std::uint8_t* bgra, int width, int height) override;
  void mouse_moved(int x, int y) override;
  void clicked(int x, int y) override;
  bool drags_window(int x, int y) override;
  void key(os::ShellKey key) override;
  void focus_changed(std::optional<EditId> focused) override;
  void tick() override;
  void refresh() override;
  void closing() override;
  void dpi_changed(int dpi) override;
  void session_ending() override;

 private:
  LogicalPoint logical(int x, int y) const { return {to_logical(x, state_.dpi), to_logical(y, state_.dpi)}; }

  WindowState& state_;
  WindowWorkers workers_;
  SharedRefreshPoster poster_;
  std::optional<WindowController> controller_;
};

// Writes the picture as the test screenshot; creates missing parent folders.
// Failures are not reported: the window carries on without a file.
void write_screenshot(const std::filesystem::path& path, const std::uint8_t* bgra, int width, int height);

}  // namespace velkar::ui
