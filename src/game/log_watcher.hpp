#pragma once
// The game's Player.log: the three kinds of network lines the program relies on,
// their debugging form, and a follower that reads the file as the game writes it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tunnel/tunnel_status.hpp"

namespace velkar {

struct ServerResolved {
  std::string role;
  std::string hostname;
  std::uint32_t primary_ip = 0;  // host byte order, as parse_ipv4 gives it
  std::optional<std::uint32_t> fallback_ip;
  bool operator==(const ServerResolved&) const = default;
};

struct ServerPing {
  std::string role;
  std::uint32_t ip = 0;
  std::uint32_t ping_ms = 0;
  bool operator==(const ServerPing&) const = default;
};

struct PeerConnecting {
  std::string role;
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  bool operator==(const PeerConnecting&) const = default;
};

using LogEvent = std::variant<ServerResolved, ServerPing, PeerConnecting>;

std::optional<LogEvent> parse_log_line(std::string_view line);

// e.g. ServerPing { role: "R", ip: 1.2.3.4, ping_ms: 57 }
std::string format_log_event(const LogEvent& event);

// The game-server fields of the shared status; the caller holds the status lock.
void apply_to_status(const LogEvent& event, std::string& game_server, std::optional<std::uint32_t>& game_ping_ms);

// Takes the status lock for the update.
void apply_to_status(const LogEvent& event, TunnelStatus& status);

// A log line as the parser sees it. The game writes UTF-8, but one damaged byte
// must not stall a reader at that line for ever, so invalid sequences become
// U+FFFD and the line is parsed and counted like any other.
std::string decode_log_line(std::string_view raw);

enum class LogTailMode { FromStart, RecentTail, FromEnd };

using LogEventHandler = std::function<void(const LogEvent&)>;

// One follower's place in the file. Each poll opens the file afresh (so the
// game's rotation and truncation need no special handling), reads what is new
// and closes it again; nothing is held open between polls.
class LogFollower {
 public:
  static constexpr std::uint64_t kRecentTailBytes = 32768;

  LogFollower(std::filesystem::path path, LogTailMode mode) : path_(std::move(path)), mode_(mode) {}

  void poll(const LogEventHandler& on_event);

  std::uint64_t position() const { return position_; }
  bool started() const { return started_; }

 private:
  std::filesystem::path path_;
  LogTailMode mode_;
  std::uint64_t position_ = 0;
  bool started_ = false;
  // The size seen by the previous poll. A last line without a line feed may
  // still be being written: it is read only once the file has stopped growing,
  // so a half-written "ping=5" of "ping=57" is never taken as a value.
  std::optional<std::uint64_t> previous_size_;
  // Which file the path named at the previous poll: a log recreated at the same
  // or a greater length is still read from its start.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_;
  // Seen missing since the last read: file systems reuse inode numbers at once.
  bool vanished_ = false;
};

// Polls every 250 ms until stop is seen set (checked before the first poll and
// after every pause); events arrive in file order on the calling thread.
void follow_log(const std::filesystem::path& path, LogTailMode mode, const std::atomic<bool>& stop,
                const LogEventHandler& on_event);

// The last event of the whole file, read from its start (the self-check); absent
// when no line gives one or the file cannot be opened.
std::optional<LogEvent> last_event_in_log(const std::filesystem::path& path);

}  // namespace velkar
