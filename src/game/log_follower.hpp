#pragma once
// Following the game's Player.log as the game writes it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "game/log_event.hpp"
#include "platform/shared_read_file.hpp"
#include "tunnel/data_path_ports.hpp"

namespace velkar {

enum class LogTailMode { FromStart, RecentTail, FromEnd };

// The longest line read: the game's lines are far shorter; a longer one is
// skipped whole and reading goes on after it.
inline constexpr std::size_t kLogLineLimit = 65536;

using LogEventHandler = std::function<void(const LogEvent&)>;

// One follower's place in the file. Each poll opens the file afresh (so the
// game's rotation and truncation need no special handling), reads what is new
// and closes it again; nothing is held open between polls.
class LogFollower {
 public:
  static constexpr std::uint64_t kRecentTailBytes = 32768;
  // The most a poll reads, from the end of the file: a new log, one read from
  // its start, or one that grew by more since the last poll, is read from 32 MiB
  // before its end, from the first whole line there. A session's Player.log is a
  // few MiB (the game starts a new one each run); reading 32 MiB takes well
  // under a second, where a 20 GB file took half a minute and a 500 GB sparse
  // one longer than anyone waits.
  static constexpr std::uint64_t kReadWindowBytes = 32ull << 20;
  // How much of the file's start is kept to tell a replaced log from the old one.
  static constexpr std::uint64_t kHeadBytes = 256;

  LogFollower(std::filesystem::path path, LogTailMode mode) : path_(std::move(path)), mode_(mode) {}

  // Ends early, between two reads, once stop is seen set.
  void poll(const LogEventHandler& on_event, const std::atomic<bool>* stop = nullptr);

  std::uint64_t position() const { return position_; }
  bool started() const { return started_; }
  // The last poll left a last line without its line feed unread: it is taken
  // once a later poll finds the file no longer growing.
  bool holds_partial_line() const { return partial_line_; }

 private:
  std::filesystem::path path_;
  LogTailMode mode_;
  std::uint64_t position_ = 0;
  bool started_ = false;
  // The size seen by the previous poll. A last line without a line feed may
  // still be being written: it is read only once the file has stopped growing,
  // so a half-written "ping=5" of "ping=57" is never taken as a value.
  std::optional<std::uint64_t> previous_size_;
  // Which file the path named at the previous poll, and how it began: a log
  // recreated at the same or a greater length is still read from its start.
  std::optional<os::FileIdentity> identity_;
  std::string head_;
  // Inside a line longer than kLogLineLimit: its rest is skipped.
  bool skipping_ = false;
  // Seen missing since the last read: file systems reuse inode numbers at once.
  bool vanished_ = false;
  bool partial_line_ = false;
};

// Polls until stop is seen set (checked before the first poll and after every
// pause); events arrive in file order on the calling thread. Without a wake the
// pause is 250 ms. With one (signalled by whoever sets stop, which then ends the
// pause at once) the follower sleeps until the system reports a change of the
// file, polling only slowly besides in case a change went unreported.
void follow_log(const std::filesystem::path& path, LogTailMode mode, const std::atomic<bool>& stop,
                const LogEventHandler& on_event, const WakeSignal* stop_wake = nullptr);
// The same with a follower its caller made, and may already have polled (to
// read what the log held before anything else started, say).
void follow_log(LogFollower& follower, const std::filesystem::path& path, const std::atomic<bool>& stop,
                const LogEventHandler& on_event, const WakeSignal* stop_wake = nullptr);

// The last event of the file (the self-check), read from its start, or for a
// file longer than LogFollower::kReadWindowBytes from the first whole line of
// its last 32 MiB; absent when no line gives one or the file cannot be opened.
std::optional<LogEvent> last_event_in_log(const std::filesystem::path& path);

}  // namespace velkar
