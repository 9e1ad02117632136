#pragma once
// Sleeping until a followed file may have changed, instead of polling it: a
// change notification on the folder that holds it (inotify on Linux, a folder
// change notification on Windows), cut short by a wake signal.
#include <chrono>
#include <filesystem>
#include <memory>

#include "tunnel/data_path_ports.hpp"

namespace velkar::os {

class FileChangeWaiter {
 public:
  virtual ~FileChangeWaiter() = default;
  // Returns when the file may have changed (on Windows: anything in its
  // folder), the wake is signalled, or the timeout passes. Without a
  // notification in place (the folder does not exist yet, say) only the wake
  // and the timeout end it, and the notification is tried again first.
  virtual void wait(std::chrono::milliseconds timeout) = 0;
  // True while changes are being notified.
  virtual bool watching() const = 0;
};

// The wake must outlive the waiter.
std::unique_ptr<FileChangeWaiter> create_file_change_waiter(const std::filesystem::path& file,
                                                            const WakeSignal& wake);

}  // namespace velkar::os
