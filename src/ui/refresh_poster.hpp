#pragma once
// How a worker asks the window to pick up its results (WM_APP_REFRESH on Windows,
// an eventfd that wakes the X11 loop on Linux). The window clears `alive` before
// it goes away, under
// the same lock every post takes, so a worker that finishes late never posts to a
// window that no longer exists.
#include <functional>
#include <memory>
#include <mutex>

namespace velkar::ui {

class RefreshPoster {
 public:
  explicit RefreshPoster(std::function<void()> post = nullptr) : post_(std::move(post)) {}

  // Where posts go once the window exists.
  void attach(std::function<void()> post) {
    std::lock_guard lock(mutex_);
    if (alive_) post_ = std::move(post);
  }

  // From any thread; does nothing once the window has shut the poster down.
  void post() const {
    std::lock_guard lock(mutex_);
    if (alive_ && post_) post_();
  }

  // On the window thread, before the window system is torn down.
  void shut_down() {
    std::lock_guard lock(mutex_);
    alive_ = false;
    post_ = nullptr;
  }

 private:
  mutable std::mutex mutex_;
  bool alive_ = true;
  std::function<void()> post_;
};

using SharedRefreshPoster = std::shared_ptr<RefreshPoster>;

}  // namespace velkar::ui
