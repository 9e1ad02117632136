// SCHED_FIFO at the lowest real-time priority is enough to run ahead of every
// ordinary thread, and stays below the kernel's own real-time threads (interrupt
// threads run at 50). It needs CAP_SYS_NICE (the tunnel helper holds it) or an
// RLIMIT_RTPRIO; the kernel's real-time throttling still leaves ordinary work 5 %
// of each second should the thread ever spin.
#include "platform/linux/thread_scheduling_linux.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <charconv>

#include "platform/thread_scheduling.hpp"

namespace velkar::os {
namespace {

constexpr int kRealtimePriority = 1;

class LinuxScheduling final : public SchedulingPort {
 public:
  explicit LinuxScheduling(int stat_fd) : stat_fd_(stat_fd) {}
  ~LinuxScheduling() override { ::close(stat_fd_); }
  LinuxScheduling(const LinuxScheduling&) = delete;
  LinuxScheduling& operator=(const LinuxScheduling&) = delete;

  // One pread on a descriptor kept open: the kernel writes the file anew for each
  // read from offset 0, and the first line is all this needs.
  std::optional<CpuTimes> cpu_times() override {
    std::array<char, 512> buffer;
    const ssize_t n = ::pread(stat_fd_, buffer.data(), buffer.size(), 0);
    if (n <= 0) return std::nullopt;
    return parse_proc_stat_cpu(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }

  // Reset on fork: a program the thread starts while real-time begins as an
  // ordinary one. The nice value stays through both switches.
  bool set_realtime(bool realtime) override {
    const sched_param param{realtime ? kRealtimePriority : 0};
    return ::sched_setscheduler(0, realtime ? SCHED_FIFO | SCHED_RESET_ON_FORK : SCHED_OTHER, &param) == 0;
  }

 private:
  int stat_fd_;
};

}  // namespace

std::optional<CpuTimes> parse_proc_stat_cpu(std::string_view text) {
  constexpr std::string_view kPrefix = "cpu ";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text = text.substr(0, text.find('\n'));
  // user nice system idle iowait irq softirq steal (guest time is inside user's).
  std::array<std::uint64_t, 8> field{};
  const char* at = text.data() + kPrefix.size();
  const char* const end = text.data() + text.size();
  for (auto& value : field) {
    while (at < end && *at == ' ') ++at;
    const auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc{}) return std::nullopt;
    at = next;
  }
  return CpuTimes{.busy = field[0] + field[1] + field[2] + field[5] + field[6] + field[7], .idle = field[3] + field[4]};
}

std::unique_ptr<SchedulingPort> open_thread_scheduling() {
  const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<LinuxScheduling>(fd);
}

}  // namespace velkar::os
