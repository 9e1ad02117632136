#include "platform/file_change_waiter.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

namespace velkar::os {
namespace {

// The folder, not the file: the game may delete, rename or recreate its log,
// and a watch on the file itself would go with the old one.
constexpr std::uint32_t kFolderEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

class InotifyWaiter final : public FileChangeWaiter {
 public:
  InotifyWaiter(const std::filesystem::path& file, int wake)
      : folder_(file.parent_path().empty() ? "." : file.parent_path().string()),
        name_(file.filename().string()),
        inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        wake_(wake) {
    arm();
  }
  ~InotifyWaiter() override {
    if (inotify_ >= 0) ::close(inotify_);
  }
  InotifyWaiter(const InotifyWaiter&) = delete;
  InotifyWaiter& operator=(const InotifyWaiter&) = delete;

  void wait(std::chrono::milliseconds timeout) override {
    if (watch_ < 0) arm();
    std::array<pollfd, 2> fds{{{wake_, POLLIN, 0}, {watch_ >= 0 ? inotify_ : -1, POLLIN, 0}}};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      // Errors (EINTR included) end the wait; the follower polls and comes back.
      if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) return;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0 && drain_names_file()) return;
    }
  }

  bool watching() const override { return watch_ >= 0; }

 private:
  void arm() {
    if (inotify_ >= 0) watch_ = ::inotify_add_watch(inotify_, folder_.c_str(), kFolderEvents | IN_ONLYDIR);
  }

  // Reads every queued event; true when one was about the followed file, a
  // lost event (the queue overflowed) or the folder itself.
  bool drain_names_file() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool relevant = false;
    for (;;) {
      const ssize_t n = ::read(inotify_, buffer.data(), buffer.size());
      if (n <= 0) return relevant;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event->mask & (kFolderGone | IN_Q_OVERFLOW)) {
          relevant = true;
          if (event->mask & kFolderGone) watch_ = -1;
        } else if (event->len > 0 && name_ == event->name) {
          relevant = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::string folder_;
  std::string name_;
  int inotify_;
  int watch_ = -1;
  int wake_;
};

}  // namespace

std::unique_ptr<FileChangeWaiter> create_file_change_waiter(const std::filesystem::path& file,
                                                            const WakeSignal& wake) {
  return std::make_unique<InotifyWaiter>(file, static_cast<int>(wake.native_handle()));
}

}  // namespace velkar::os
