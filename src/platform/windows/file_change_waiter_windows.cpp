#include <windows.h>

#include "platform/file_change_waiter.hpp"

namespace velkar::os {
namespace {

// A change in the folder's file names, sizes or write times. Windows may report
// a growing file's size late (while the writer keeps it open), which is why the
// follower still polls slowly besides.
constexpr DWORD kFolderChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

class FolderNotificationWaiter final : public FileChangeWaiter {
 public:
  FolderNotificationWaiter(const std::filesystem::path& file, HANDLE wake)
      : folder_(file.parent_path().empty() ? std::filesystem::path(L".") : file.parent_path()), wake_(wake) {
    arm();
  }
  ~FolderNotificationWaiter() override { disarm(); }
  FolderNotificationWaiter(const FolderNotificationWaiter&) = delete;
  FolderNotificationWaiter& operator=(const FolderNotificationWaiter&) = delete;

  void wait(std::chrono::milliseconds timeout) override {
    if (change_ == INVALID_HANDLE_VALUE) arm();
    const DWORD ms = static_cast<DWORD>(timeout.count());
    if (change_ == INVALID_HANDLE_VALUE) {
      WaitForSingleObject(wake_, ms);
      return;
    }
    HANDLE handles[2] = {wake_, change_};
    if (WaitForMultipleObjects(2, handles, FALSE, ms) == WAIT_OBJECT_0 + 1 && !FindNextChangeNotification(change_)) {
      disarm();  // the folder went away: armed again at the next wait
    }
  }

  bool watching() const override { return change_ != INVALID_HANDLE_VALUE; }

 private:
  void arm() { change_ = FindFirstChangeNotificationW(folder_.c_str(), FALSE, kFolderChanges); }
  void disarm() {
    if (change_ != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change_);
    change_ = INVALID_HANDLE_VALUE;
  }

  std::filesystem::path folder_;
  HANDLE wake_;
  HANDLE change_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<FileChangeWaiter> create_file_change_waiter(const std::filesystem::path& file,
                                                            const WakeSignal& wake) {
  return std::make_unique<FolderNotificationWaiter>(file, reinterpret_cast<HANDLE>(wake.native_handle()));
}

}  // namespace velkar::os
