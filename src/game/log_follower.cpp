// follow_log and the self-check's whole-file read: Player.log as the game writes it.
#include "game/log_follower.hpp"

#include <array>
#include <chrono>
#include <thread>

#include "game/log_line_parser.hpp"
#include "platform/os.hpp"
#include "platform/shared_read_file.hpp"

namespace velkar {
namespace {

constexpr auto kPollPause = std::chrono::milliseconds(250);

struct LineRead {
  std::string tail;     // bytes after the last line feed
  bool failed = false;  // a read error ended the reading
};

// Reads to the end of the file and hands over every line with its line feed.
LineRead read_lines(os::SharedReadFile& file, const std::function<void(std::string_view)>& on_line) {
  LineRead result;
  std::array<char, 65536> chunk;
  for (;;) {
    auto got = file.read(chunk);
    if (!got) {
      result.failed = true;
      return result;
    }
    if (*got == 0) return result;
    result.tail.append(chunk.data(), *got);
    std::size_t start = 0;
    for (std::size_t lf = result.tail.find('\n'); lf != std::string::npos; lf = result.tail.find('\n', start)) {
      on_line(std::string_view(result.tail).substr(start, lf + 1 - start));
      start = lf + 1;
    }
    result.tail.erase(0, start);
  }
}

void parse_and_report(std::string_view raw, const LogEventHandler& on_event) {
  if (auto event = parse_log_line(decode_log_line(raw))) on_event(*event);
}

}  // namespace

void LogFollower::poll(const LogEventHandler& on_event) {
  auto file = os::SharedReadFile::open(path_);
  if (!file) {
    // Gone, not merely busy: whatever appears under this name later is a new log.
    if (started_ && !os::path_exists(path_)) vanished_ = true;
    return;
  }
  auto size = file->size();
  if (!size) return;
  auto identity = file->identity();
  if (!started_) {
    started_ = true;
    switch (mode_) {
      case LogTailMode::FromStart: position_ = 0; break;
      case LogTailMode::RecentTail: position_ = *size > kRecentTailBytes ? *size - kRecentTailBytes : 0; break;
      case LogTailMode::FromEnd:
        position_ = *size;
        previous_size_ = *size;
        identity_ = identity;
        return;
    }
  } else if (*size < position_ || vanished_ || (identity && identity_ && identity != identity_)) {
    position_ = 0;  // the game truncated or replaced its log
  }
  vanished_ = false;
  identity_ = identity;
  const bool stopped_growing = previous_size_ == *size;
  previous_size_ = *size;
  if (position_ >= *size || !file->seek(position_)) return;
  LineRead read = read_lines(*file, [&](std::string_view line) {
    position_ += line.size();
    parse_and_report(line, on_event);
  });
  if (read.failed || read.tail.empty()) return;
  if (stopped_growing && position_ + read.tail.size() == *size) {
    position_ += read.tail.size();
    parse_and_report(read.tail, on_event);
  }
}

void follow_log(const std::filesystem::path& path, LogTailMode mode, const std::atomic<bool>& stop,
                const LogEventHandler& on_event) {
  if (stop.load()) return;
  LogFollower follower(path, mode);
  for (;;) {
    follower.poll(on_event);
    std::this_thread::sleep_for(kPollPause);
    if (stop.load()) return;
  }
}

std::optional<LogEvent> last_event_in_log(const std::filesystem::path& path) {
  auto file = os::SharedReadFile::open(path);
  if (!file) return std::nullopt;
  std::optional<LogEvent> last;
  auto keep = [&](const LogEvent& event) { last = event; };
  LineRead read = read_lines(*file, [&](std::string_view line) { parse_and_report(line, keep); });
  if (!read.failed && !read.tail.empty()) parse_and_report(read.tail, keep);
  return last;
}

}  // namespace velkar
