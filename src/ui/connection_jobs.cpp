#include "ui/connection_jobs.hpp"

#include <system_error>
#include <thread>

namespace velkar::ui {
namespace {

class ChainedThreads final : public ConnectionJobs {
 public:
  ~ChainedThreads() override { wait_all(); }

  void post(std::function<void()> job) override {
    // Shared, so a failed thread start cannot destroy the one before unjoined.
    auto before = std::make_shared<std::thread>(std::move(last_));
    try {
      last_ = std::thread([before, job] {
        if (before->joinable()) before->join();
        job();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the job still has to run (it may be a stop that
      // restores routes), so it runs here, after the one before it.
      if (before->joinable()) before->join();
      job();
    }
  }

  void wait_all() override {
    if (last_.joinable()) last_.join();
  }

 private:
  std::thread last_;
};

}  // namespace

std::shared_ptr<ConnectionJobs> threaded_connection_jobs() { return std::make_shared<ChainedThreads>(); }

}  // namespace velkar::ui
