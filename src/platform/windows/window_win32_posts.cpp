/*
 * Passes messages from any thread to the window while it is attached. Posting and detaching share
 * one lock, so once detach returns no post can use the old handle.
 */
#include "platform/windows/window_win32_posts.hpp"

namespace velkar::win {

void PostTarget::attach(HWND window) {
  std::lock_guard lock(mutex_);
  window_ = window;
}

void PostTarget::detach() {
  std::lock_guard lock(mutex_);
  window_ = nullptr;
}

void PostTarget::post(UINT message) {
  std::lock_guard lock(mutex_);
  if (window_) PostMessageW(window_, message, 0, 0);
}

os::WindowPosts make_window_posts(const std::shared_ptr<PostTarget>& target) {
  return {
      .refresh = [target] { target->post(kRefreshMessage); },
      .close = [target] { target->post(WM_CLOSE); },
  };
}

}  // namespace velkar::win
