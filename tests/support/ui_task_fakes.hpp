#pragma once
// Fakes for the window's background tasks: a poster that counts (and can be
// waited on), a pinger with fixed round trips, a transport that holds its
// request until the test lets it go, and TaskDeps built from them. Everything a
// detached task may still hold after a test ends is owned by shared pointers.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "api_client/http_transport.hpp"
#include "latency/pinger.hpp"
#include "net/ipv4.hpp"
#include "ui/refresh_poster.hpp"
#include "ui/tasks/task_deps.hpp"

namespace velkar::testing {

class PostCounter {
 public:
  PostCounter() : poster_(std::make_shared<ui::RefreshPoster>([state = state_] { state->bump(); })) {}

  const ui::SharedRefreshPoster& poster() const { return poster_; }
  int count() const {
    std::lock_guard lock(state_->mutex);
    return state_->posts;
  }
  // For tasks on their own thread; the bound is generous, not a timing claim.
  bool wait_for(int posts, std::chrono::seconds bound = std::chrono::seconds(30)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [&] { return state_->posts >= posts; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int posts = 0;
    void bump() {
      std::lock_guard lock(mutex);
      ++posts;
      changed.notify_all();
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  ui::SharedRefreshPoster poster_;
};

// Every echo to an address in the map answers with its round trip; any other
// address stays silent.
inline Pinger answering_pinger(const std::map<std::string, std::uint32_t>& rtt_by_address) {
  std::map<std::uint32_t, std::uint32_t> rtts;
  for (const auto& [address, rtt] : rtt_by_address) rtts[*parse_ipv4(address)] = rtt;
  return [rtts](std::uint32_t address, std::uint32_t) -> std::optional<std::uint32_t> {
    const auto it = rtts.find(address);
    if (it == rtts.end()) return std::nullopt;
    return it->second;
  };
}

inline const auto kTestNow = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);

inline ui::TaskDeps fake_task_deps(std::shared_ptr<const HttpTransport> transport,
                                   Pinger pinger = answering_pinger({})) {
  ui::TaskDeps deps;
  deps.transport = std::move(transport);
  deps.pinger = std::move(pinger);
  deps.now = [] { return kTestNow; };
  return deps;
}

// Holds every request until open() (or a generous bound passes), so a test can
// look at what a starter set while its task is still running.
class GatedTransport final : public HttpTransport {
 public:
  explicit GatedTransport(std::expected<HttpResponse, std::string> reply) : reply_(std::move(reply)) {}

  std::expected<HttpResponse, std::string> send(const HttpRequest&) const override {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
    return reply_;
  }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  bool wait_arrivals(int count, std::chrono::seconds bound = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return arrived_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int arrived_ = 0;
  bool open_ = false;
  std::expected<HttpResponse, std::string> reply_;
};

}  // namespace velkar::testing
