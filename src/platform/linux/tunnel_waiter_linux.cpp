/*
 * Waits until the adapter or the relay has something to read, a stop is signalled or a timeout
 * passes, and reports which of the two sides was ready. The waiter borrows all three descriptors
 * and closes none, so their owners must outlive it.
 */
#include "platform/tunnel_waiter.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

namespace velkar::os {
namespace {

class EventFdWake final : public WakeSignal {
 public:
  explicit EventFdWake(int fd) : fd_(fd) {}
  ~EventFdWake() override { ::close(fd_); }
  EventFdWake(const EventFdWake&) = delete;
  EventFdWake& operator=(const EventFdWake&) = delete;

  // Never read back, so the descriptor stays readable: a stop is sticky.
  void signal() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd_, &one, sizeof one);
  }
  NativeHandle native_handle() const override { return fd_; }

 private:
  int fd_;
};

class PollWaiter final : public IdleWaiter {
 public:
  // note() reads slots 0 and 1 by position, so this order must stay; the wake in slot 2 ends a
  // wait but does not show in the result.
  PollWaiter(int adapter, int relay, int wake) : fds_{{{adapter, POLLIN, 0}, {relay, POLLIN, 0}, {wake, POLLIN, 0}}} {}

  void wait(std::chrono::nanoseconds timeout) override {
    // ppoll refuses a negative time, so an overdue deadline becomes an immediate check. Below, 1.5
    // s splits into 1 s and 500,000,000 ns.
    if (timeout.count() < 0) timeout = {};
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec ts{static_cast<time_t>(secs.count()), static_cast<long>((timeout - secs).count())};
    // Errors (EINTR included) just end this wait; the loop re-checks everything.
    note(::ppoll(fds_.data(), fds_.size(), &ts, nullptr));
  }

  // Polls with a zero timeout in a loop, keeping the CPU busy so that the thread need not be woken
  // from sleep. The poll comes before the clock test, so even a zero timeout checks once; an error
  // ends the loop too.
  void wait_awake(std::chrono::nanoseconds timeout) override {
    const auto until = std::chrono::steady_clock::now() + timeout;
    const timespec now{};
    for (;;) {
      const int ready = ::ppoll(fds_.data(), fds_.size(), &now, nullptr);
      if (ready != 0 || std::chrono::steady_clock::now() >= until) return note(ready);
    }
  }

  Readiness ready() const override { return ready_; }

 private:
  // poll is level-triggered: a side passed over now is reported again by the
  // next wait if it has something after all.
  void note(int ready) {
    // After a failed poll revents may still hold an earlier call's answer, so it is not read.
    ready_ = ready < 0 ? Readiness{} : Readiness{fds_[0].revents != 0, fds_[1].revents != 0};
  }

  std::array<pollfd, 3> fds_;
  Readiness ready_;
};

}  // namespace

std::expected<std::shared_ptr<WakeSignal>, std::string> create_wake_signal() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(fmt::format("eventfd failed: {}", std::strerror(errno)));
  return std::make_shared<EventFdWake>(fd);
}

std::expected<std::unique_ptr<IdleWaiter>, std::string> create_idle_waiter(NativeHandle adapter_handle,
                                                                            const RelayLink& relay,
                                                                            const WakeSignal& wake) {
  return std::make_unique<PollWaiter>(static_cast<int>(adapter_handle), static_cast<int>(relay.native_handle()),
                                      static_cast<int>(wake.native_handle()));
}

void set_current_thread_name(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace velkar::os
