// follow_log and the self-check's whole-file read: Player.log as the game writes it.
#include "game/log_follower.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <thread>

#include "game/log_line_parser.hpp"
#include "platform/file_change_waiter.hpp"
#include "platform/os.hpp"
#include "platform/shared_read_file.hpp"
#include "util/utf8.hpp"

namespace velkar {
namespace {

constexpr auto kPollPause = std::chrono::milliseconds(250);
// With change notifications: a safety net for a change the system did not
// report (Windows reports a growing file's size lazily). Without them (no
// folder yet, say): a slow poll that also retries setting them up.
constexpr auto kWatchedPoll = std::chrono::seconds(10);
constexpr auto kUnwatchedPoll = std::chrono::seconds(1);

struct LineRead {
  std::string tail;     // bytes after the last line feed
  bool failed = false;  // a read error ended the reading
};

// Hands over every line with its line feed until the end of the file, a read
// error, or on_line answering false. A line longer than kLogLineLimit is skipped
// whole (its bytes reported through on_skipped), so a file that never ends a
// line cannot grow the buffer without bound; `skipping` carries an over-long
// line's remainder from one read to the next.
LineRead read_lines(os::SharedReadFile& file, bool& skipping, const std::function<bool(std::string_view)>& on_line,
                    const std::function<void(std::size_t)>& on_skipped, const std::atomic<bool>* stop = nullptr) {
  LineRead result;
  std::array<char, 65536> chunk;
  for (;;) {
    if (stop && stop->load()) return result;
    auto got = file.read(chunk);
    if (!got) {
      result.failed = true;
      return result;
    }
    if (*got == 0) return result;
    std::string_view data(chunk.data(), *got);
    while (!data.empty()) {
      const std::size_t lf = data.find('\n');
      const std::size_t take = lf == std::string_view::npos ? data.size() : lf + 1;
      if (skipping) {
        on_skipped(take);
        skipping = lf == std::string_view::npos;
      } else if (result.tail.size() + take > kLogLineLimit) {
        on_skipped(result.tail.size() + take);
        result.tail.clear();
        skipping = lf == std::string_view::npos;
      } else {
        result.tail.append(data.substr(0, take));
        if (lf != std::string_view::npos) {
          const bool go_on = on_line(result.tail);
          result.tail.clear();
          if (!go_on) return result;
        }
      }
      data.remove_prefix(take);
    }
  }
}

void parse_and_report(std::string_view raw, const LogEventHandler& on_event) {
  if (auto event = parse_log_line(decode_log_line(raw))) on_event(*event);
}

// The file's first bytes, as far as it has them.
std::string read_head(os::SharedReadFile& file, std::uint64_t size) {
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, LogFollower::kHeadBytes)), '\0');
  if (!file.seek(0)) return {};
  std::size_t done = 0;
  while (done < head.size()) {
    auto got = file.read(std::span(head.data() + done, head.size() - done));
    if (!got || *got == 0) break;
    done += *got;
  }
  head.resize(done);
  return head;
}

// Whether a line begins at offset: the file's start, or just after a line feed.
bool line_starts_at(os::SharedReadFile& file, std::uint64_t offset) {
  if (offset == 0) return true;
  char before = 0;
  if (!file.seek(offset - 1)) return false;
  auto got = file.read(std::span(&before, 1));
  return got && *got == 1 && before == '\n';
}

// Past the read window: the position moves up to its start, and a line cut
// there is skipped up to its line feed (the skipping state of read_lines).
void clamp_to_read_window(os::SharedReadFile& file, std::uint64_t size, std::uint64_t& position, bool& skipping) {
  if (size <= position || size - position <= LogFollower::kReadWindowBytes) return;
  position = size - LogFollower::kReadWindowBytes;
  skipping = !line_starts_at(file, position);
}

// A file whose start differs from the start seen before is another file.
bool same_start(std::string_view before, std::string_view now) {
  const std::size_t common = std::min(before.size(), now.size());
  return before.substr(0, common) == now.substr(0, common);
}

}  // namespace

void LogFollower::poll(const LogEventHandler& on_event, const std::atomic<bool>* stop) {
  partial_line_ = false;
  auto file = os::SharedReadFile::open(path_);
  if (!file) {
    // Gone, not merely busy: whatever appears under this name later is a new log.
    if (started_ && !os::path_exists(path_)) vanished_ = true;
    return;
  }
  auto size = file->size();
  if (!size) return;
  auto identity = file->identity();
  std::string head = read_head(*file, *size);
  if (!started_) {
    started_ = true;
    switch (mode_) {
      case LogTailMode::FromStart: position_ = 0; break;
      case LogTailMode::RecentTail: position_ = *size > kRecentTailBytes ? *size - kRecentTailBytes : 0; break;
      case LogTailMode::FromEnd:
        position_ = *size;
        previous_size_ = *size;
        identity_ = identity;
        head_ = std::move(head);
        return;
    }
  } else if (*size < position_ || vanished_ || (identity && identity_ && identity != identity_) ||
             !same_start(head_, head)) {
    position_ = 0;  // the game truncated or replaced its log
    skipping_ = false;
  }
  vanished_ = false;
  identity_ = identity;
  head_ = std::move(head);
  const bool stopped_growing = previous_size_ == *size;
  previous_size_ = *size;
  clamp_to_read_window(*file, *size, position_, skipping_);
  if (position_ >= *size || !file->seek(position_)) return;
  LineRead read = read_lines(
      *file, skipping_,
      [&](std::string_view line) {
        position_ += line.size();
        parse_and_report(line, on_event);
        return true;
      },
      [&](std::size_t skipped) { position_ += skipped; }, stop);
  if (read.failed || read.tail.empty() || (stop && stop->load())) return;
  if (stopped_growing && position_ + read.tail.size() == *size) {
    position_ += read.tail.size();
    parse_and_report(read.tail, on_event);
  } else {
    partial_line_ = true;
  }
}

void follow_log(const std::filesystem::path& path, LogTailMode mode, const std::atomic<bool>& stop,
                const LogEventHandler& on_event, const WakeSignal* stop_wake) {
  LogFollower follower(path, mode);
  follow_log(follower, path, stop, on_event, stop_wake);
}

void follow_log(LogFollower& follower, const std::filesystem::path& path, const std::atomic<bool>& stop,
                const LogEventHandler& on_event, const WakeSignal* stop_wake) {
  if (stop.load()) return;
  const auto waiter = stop_wake ? os::create_file_change_waiter(path, *stop_wake) : nullptr;
  for (;;) {
    follower.poll(on_event, &stop);
    if (!waiter) {
      std::this_thread::sleep_for(kPollPause);
    } else if (follower.holds_partial_line()) {
      // Whether the line is finished shows only by the file standing still.
      waiter->wait(kPollPause);
    } else {
      waiter->wait(waiter->watching() ? std::chrono::milliseconds(kWatchedPoll) : kUnwatchedPoll);
    }
    if (stop.load()) return;
  }
}

// The self-check stops at the first line that is not valid UTF-8; the followers
// read such a line with replacement characters and go on.
std::optional<LogEvent> last_event_in_log(const std::filesystem::path& path) {
  auto file = os::SharedReadFile::open(path);
  if (!file) return std::nullopt;
  std::uint64_t position = 0;
  bool skipping = false;
  if (auto size = file->size()) clamp_to_read_window(*file, *size, position, skipping);
  if (!file->seek(position)) return std::nullopt;
  std::optional<LogEvent> last;
  auto keep = [&](const LogEvent& event) { last = event; };
  bool valid = true;
  LineRead read = read_lines(
      *file, skipping,
      [&](std::string_view line) {
        valid = is_valid_utf8(line);
        if (valid) parse_and_report(line, keep);
        return valid;
      },
      [](std::size_t) {});
  if (valid && !read.failed && !read.tail.empty() && is_valid_utf8(read.tail)) parse_and_report(read.tail, keep);
  return last;
}

}  // namespace velkar
