#pragma once
// The window's address for other threads. Posting to a destroyed window only
// fails, but its handle value may by then name another window, so the address is
// withdrawn when the window goes and later posts find nobody.
#include <windows.h>

#include <memory>
#include <mutex>

#include "platform/window_shell.hpp"

namespace velkar::win {

inline constexpr UINT kRefreshMessage = WM_APP + 1;

class PostTarget {
 public:
  void attach(HWND window);
  void detach();
  void post(UINT message);

 private:
  std::mutex mutex_;
  HWND window_ = nullptr;
};

// Both posts keep the target alive, so they may outlive the window and the shell.
os::WindowPosts make_window_posts(const std::shared_ptr<PostTarget>& target);

}  // namespace velkar::win
