#pragma once
// Connection starts and stops run off the window thread, so a slow backend never
// freezes the window; they run one after another, so a new tunnel never starts
// while the last one still removes its routes.
#include <chrono>
#include <functional>
#include <memory>

namespace velkar::ui {

class ConnectionJobs {
 public:
  virtual ~ConnectionJobs() = default;
  // From the window thread only.
  virtual void post(std::function<void()> job) = 0;
  // Waits until every posted job has ended (the window is closing).
  virtual void wait_all() = 0;
  // The same, for at most `limit` (the session is ending and the system ends
  // the process soon whatever happens); true when every job has ended.
  virtual bool wait_all_for(std::chrono::milliseconds limit) = 0;
};

// Each job on a thread of its own that first waits for the one before.
std::shared_ptr<ConnectionJobs> threaded_connection_jobs();

}  // namespace velkar::ui
