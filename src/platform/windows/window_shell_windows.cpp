// Until the Win32 shell lands, the Windows build's window mode ends the way a
// window that cannot open does.
#include "platform/window_shell.hpp"

namespace velkar::os {

std::expected<void, std::string> run_window_shell(const WindowShellConfig&, WindowEvents&,
                                                  const std::function<void(WindowPosts)>&) {
  return std::unexpected(std::string("the window is not available in this build yet"));
}

}  // namespace velkar::os
