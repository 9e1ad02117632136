/*
 * Feeds the pings of a followed log to the shared record, first those already in the file and then
 * the new ones. The constructor polls once on the caller's thread and then moves that same
 * follower into a thread, so live reading resumes where the backlog ended and no line is counted
 * twice.
 */
#include "game/game_ping_watch.hpp"

#include <system_error>

namespace velkar {
namespace {

ConnectionState state_of(const TunnelStatus& status) {
  std::lock_guard lock(status.mutex);
  return status.state;
}

}  // namespace

bool log_is_recent(const std::filesystem::path& path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return false;
  const auto age = std::filesystem::file_time_type::clock::now() - written;
  // A clock set back makes the age negative: the lines' age is then unknown.
  return age >= std::filesystem::file_time_type::duration::zero() && age <= kGamePingSpan;
}

GamePingWatch::GamePingWatch(std::filesystem::path path, std::shared_ptr<SharedGamePings> pings,
                             std::shared_ptr<const TunnelStatus> status, LogEventHandler also) {
  auto follower = std::make_unique<LogFollower>(path, LogTailMode::RecentTail);
  const bool recent = log_is_recent(path);
  // One time stands for the whole backlog, as the events carry none of their own.
  const auto read_at = GamePingClock::now();
  follower->poll([&](const LogEvent& event) {
    if (recent) pings->observe_backlog(event, read_at);
    if (also) also(event);
  });
  thread_ = std::thread([this, path = std::move(path), follower = std::move(follower), pings = std::move(pings),
                         status = std::move(status), also = std::move(also)] {
    follow_log(*follower, path, stop_, [&](const LogEvent& event) {
      // The state is fetched anew for each event, and its lock is released before the pings' lock
      // is taken.
      pings->observe(event, state_of(*status), GamePingClock::now());
      if (also) also(event);
    });
  });
}

GamePingWatch::~GamePingWatch() {
  // The thread reads stop_ through this, so it must be joined before the members go. No wake
  // signal is passed, so the join may wait out a 250 ms pause.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace velkar
