#include "ui/connection_jobs.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace velkar::ui {
namespace {

class ChainedThreads final : public ConnectionJobs {
 public:
  ~ChainedThreads() override { wait_all(); }

  void post(std::function<void()> job) override {
    {
      std::lock_guard lock(progress_->mutex);
      ++progress_->posted;
    }
    auto counted = [progress = progress_, job = std::move(job)] {
      job();
      {
        std::lock_guard lock(progress->mutex);
        ++progress->ended;
      }
      progress->changed.notify_all();
    };
    // Shared, so a failed thread start cannot destroy the one before unjoined.
    auto before = std::make_shared<std::thread>(std::move(last_));
    try {
      last_ = std::thread([before, counted] {
        if (before->joinable()) before->join();
        counted();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the job still has to run (it may be a stop that
      // restores routes), so it runs here, after the one before it.
      if (before->joinable()) before->join();
      counted();
    }
  }

  void wait_all() override {
    if (last_.joinable()) last_.join();
  }

  bool wait_all_for(std::chrono::milliseconds limit) override {
    std::unique_lock lock(progress_->mutex);
    return progress_->changed.wait_for(lock, limit, [this] { return progress_->ended == progress_->posted; });
  }

 private:
  // Counted apart from the threads: a thread cannot be joined with a time limit.
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t posted = 0;
    std::uint64_t ended = 0;
  };
  std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
  std::thread last_;
};

}  // namespace

std::shared_ptr<ConnectionJobs> threaded_connection_jobs() { return std::make_shared<ChainedThreads>(); }

}  // namespace velkar::ui
