#include "game/log_follower.hpp"
#include "game/log_line_parser.hpp"
#include "tunnel/tunnel_status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "net/ipv4.hpp"
#include "platform/tunnel_waiter.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

std::uint32_t ip(const char* text) { return *parse_ipv4(text); }

constexpr const char* kAddr = "[Network] ConnectUpdater.GetAddress completed ";
constexpr const char* kPing = "[Network] ConnectUpdater.GetPing completed ";
constexpr const char* kPeer = "[Network] ConnectUpdater.PeerConnect started ";

struct ParseCase {
  std::string name;
  std::string line;
  std::optional<LogEvent> expected;
};

class ParseLogLine : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseLogLine, GivesTheExpectedEvent) {
  const ParseCase& c = GetParam();
  auto got = parse_log_line(c.line);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
  if (got) {
    EXPECT_EQ(format_log_event(*got), format_log_event(*c.expected));
  }
}

std::string str(const char* a, const char* b) { return std::string(a) + b; }

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLogLine,
    testing::Values(
        ParseCase{"ping", str(kPing, "id=R address=1.2.3.4 ping=57"), ServerPing{"R", ip("1.2.3.4"), 57}},
        ParseCase{"ping_with_unit", str(kPing, "id=R address=1.2.3.4 ping=57ms"), std::nullopt},
        ParseCase{"ping_plus_sign", str(kPing, "id=R address=1.2.3.4 ping=+7."), ServerPing{"R", ip("1.2.3.4"), 7}},
        ParseCase{"ping_too_big", str(kPing, "id=R address=1.2.3.4 ping=4294967296"), std::nullopt},
        ParseCase{"ping_bad_address", str(kPing, "id=R address=1.2.3 ping=5"), std::nullopt},
        ParseCase{"ping_without_role", str(kPing, "address=1.2.3.4 ping=5"), std::nullopt},
        ParseCase{"role_with_full_stop", str(kPing, "id=R. address=1.2.3.4 ping=5"), ServerPing{"R", ip("1.2.3.4"), 5}},
        ParseCase{"role_only_dots_is_missing", str(kPing, "id=... address=1.2.3.4 ping=5"), std::nullopt},
        ParseCase{"resolved_two_addresses", str(kAddr, "id=R host=H addresses=1.2.3.4, 5.6.7.8."),
                  ServerResolved{"R", "H", ip("1.2.3.4"), ip("5.6.7.8")}},
        ParseCase{"resolved_skips_bad_piece", str(kAddr, "id=R host=H addresses=bad,1.2.3.4"),
                  ServerResolved{"R", "H", ip("1.2.3.4"), std::nullopt}},
        ParseCase{"resolved_third_ignored", str(kAddr, "id=R host=H addresses=1.1.1.1,x,2.2.2.2,3.3.3.3"),
                  ServerResolved{"R", "H", ip("1.1.1.1"), ip("2.2.2.2")}},
        ParseCase{"resolved_without_host", str(kAddr, "id=R addresses=1.2.3.4"), std::nullopt},
        ParseCase{"resolved_without_addresses", str(kAddr, "id=R host=H"), std::nullopt},
        ParseCase{"resolved_no_address_reads", str(kAddr, "id=R host=H addresses=a, b"), std::nullopt},
        ParseCase{"peer", str(kPeer, "id=R address=1.2.3.4:7777"), PeerConnecting{"R", ip("1.2.3.4"), 7777}},
        ParseCase{"peer_without_port", str(kPeer, "id=R address=1.2.3.4"), std::nullopt},
        ParseCase{"peer_port_too_big", str(kPeer, "id=R address=1.2.3.4:65536"), std::nullopt},
        ParseCase{"no_network_marker", "ConnectUpdater.GetAddress completed id=R host=H addresses=1.2.3.4",
                  std::nullopt},
        ParseCase{"marker_but_no_kind", "[Network] something else id=R address=1.2.3.4 ping=5", std::nullopt},
        // The first kind in the fixed order wins when a line names two.
        ParseCase{"kind_order", str(kPing, "ConnectUpdater.GetAddress completed id=R address=1.2.3.4 ping=5 "
                                           "host=H addresses=9.9.9.9"),
                  ServerResolved{"R", "H", ip("9.9.9.9"), std::nullopt}},
        ParseCase{"crlf_and_blanks_trimmed", std::string("  ") + kPing + "id=R address=1.2.3.4 ping=57\r\n",
                  ServerPing{"R", ip("1.2.3.4"), 57}},
        // A no-break space (U+00A0) ends a value like any other white space.
        ParseCase{"unicode_space_ends_value", str(kPing, "id=R\xC2\xA0xyz address=1.2.3.4 ping=5\xE2\x80\x83"),
                  ServerPing{"R", ip("1.2.3.4"), 5}},
        ParseCase{"thai_role", str(kPing, "id=\xE0\xB8\x81 address=1.2.3.4 ping=5"),
                  ServerPing{"\xE0\xB8\x81", ip("1.2.3.4"), 5}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(FormatLogEvent, WritesTheDebuggingForm) {
  EXPECT_EQ(format_log_event(ServerPing{"R", ip("1.2.3.4"), 57}), "ServerPing { role: \"R\", ip: 1.2.3.4, ping_ms: 57 }");
  EXPECT_EQ(format_log_event(ServerResolved{"R", "H", ip("1.2.3.4"), std::nullopt}),
            "ServerResolved { role: \"R\", hostname: \"H\", primary_ip: 1.2.3.4, fallback_ip: None }");
  EXPECT_EQ(format_log_event(ServerResolved{"R", "H", ip("1.2.3.4"), ip("5.6.7.8")}),
            "ServerResolved { role: \"R\", hostname: \"H\", primary_ip: 1.2.3.4, fallback_ip: Some(5.6.7.8) }");
  EXPECT_EQ(format_log_event(PeerConnecting{"R", ip("10.0.0.1"), 7777}),
            "PeerConnecting { role: \"R\", ip: 10.0.0.1, port: 7777 }");
}

TEST(FormatLogEvent, EscapesQuotesBackslashesAndControls) {
  auto text = format_log_event(ServerPing{"a\"b\\c\x01\x7F\xC2\x85\xE0\xB8\x81", 0, 0});
  EXPECT_EQ(text, "ServerPing { role: \"a\\\"b\\\\c\\u{1}\\u{7f}\\u{85}\xE0\xB8\x81\", ip: 0.0.0.0, ping_ms: 0 }");
}

TEST(ApplyToStatus, ShowsTheServerEachEventNames) {
  TunnelStatus status;
  apply_to_status(ServerResolved{"R", "H", ip("1.2.3.4"), ip("5.6.7.8")}, status);
  EXPECT_EQ(status.game_server, "1.2.3.4 (R)");
  EXPECT_FALSE(status.game_ping_ms);
  apply_to_status(ServerPing{"P", ip("2.2.2.2"), 57}, status);
  EXPECT_EQ(status.game_server, "2.2.2.2 (P)");
  EXPECT_EQ(status.game_ping_ms, 57u);
  apply_to_status(PeerConnecting{"Q", ip("3.3.3.3"), 7777}, status);
  EXPECT_EQ(status.game_server, "3.3.3.3:7777 (Q)");
  EXPECT_EQ(status.game_ping_ms, 57u);  // only a ping line changes the ping
}

// A log file in a fresh temporary directory, written as the game would.
class LogFile {
 public:
  LogFile() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("vk5-log-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  ~LogFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path path() const { return dir_ / "Player.log"; }
  void append(const std::string& text) const {
    std::ofstream out(path(), std::ios::binary | std::ios::app);
    out << text;
  }
  void rewrite(const std::string& text) const {
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out << text;
  }

 private:
  std::filesystem::path dir_;
};

std::string ping_line(std::uint32_t ms) {
  return std::string(kPing) + "id=R address=1.2.3.4 ping=" + std::to_string(ms) + "\n";
}

class Follower {
 public:
  Follower(const LogFile& file, LogTailMode mode) : follower_(file.path(), mode) {}
  // The pings reported by one poll.
  std::vector<std::uint32_t> poll() {
    std::vector<std::uint32_t> pings;
    follower_.poll([&](const LogEvent& e) {
      if (auto* p = std::get_if<ServerPing>(&e)) pings.push_back(p->ping_ms);
    });
    return pings;
  }
  const LogFollower& state() const { return follower_; }

 private:
  LogFollower follower_;
};

using Pings = std::vector<std::uint32_t>;

TEST(LogFollower, FromStartReadsExistingLinesThenNewOnes) {
  LogFile log;
  Follower f(log, LogTailMode::FromStart);
  EXPECT_EQ(f.poll(), Pings{});  // missing file: nothing, not started
  EXPECT_FALSE(f.state().started());
  log.append(ping_line(1) + "unrelated line\n" + ping_line(2));
  EXPECT_EQ(f.poll(), (Pings{1, 2}));
  EXPECT_EQ(f.poll(), Pings{});
  log.append(ping_line(3));
  EXPECT_EQ(f.poll(), Pings{3});
  EXPECT_EQ(f.state().position(), std::filesystem::file_size(log.path()));
}

TEST(LogFollower, FromEndReportsOnlyLaterLines) {
  LogFile log;
  log.append(ping_line(1));
  Follower f(log, LogTailMode::FromEnd);
  EXPECT_EQ(f.poll(), Pings{});
  EXPECT_TRUE(f.state().started());
  log.append(ping_line(2));
  EXPECT_EQ(f.poll(), Pings{2});
}

TEST(LogFollower, RecentTailStartsThirtyTwoKibibytesBeforeTheEnd) {
  LogFile log;
  std::string filler(40000, 'x');
  filler.back() = '\n';
  log.append(ping_line(1) + filler);
  // The tail begins inside the filler line: its rest is read and ignored.
  log.append(ping_line(2));
  Follower f(log, LogTailMode::RecentTail);
  EXPECT_EQ(f.poll(), Pings{2});
}

TEST(LogFollower, StartsAgainWhenTheFileIsTruncatedOrRecreated) {
  LogFile log;
  log.append(ping_line(10) + ping_line(11));
  Follower f(log, LogTailMode::FromEnd);
  f.poll();
  log.rewrite(ping_line(50));  // shorter than the position: a new log
  EXPECT_EQ(f.poll(), Pings{50});
  std::filesystem::remove(log.path());
  EXPECT_EQ(f.poll(), Pings{});
  log.append(ping_line(6) + ping_line(7));  // recreated, longer than the position
  EXPECT_EQ(f.poll(), (Pings{6, 7}));
  // Replaced by a file of the very same length: told apart by its identity.
  auto fresh = log.path().string() + ".new";
  std::ofstream(fresh, std::ios::binary) << ping_line(8);
  std::filesystem::rename(fresh, log.path());
  EXPECT_EQ(f.poll(), Pings{8});
}

TEST(LogFollower, WaitsForTheRestOfAHalfWrittenLine) {
  LogFile log;
  Follower f(log, LogTailMode::FromStart);
  log.append(std::string(kPing) + "id=R address=1.2.3.4 ping=5");
  EXPECT_EQ(f.poll(), Pings{});  // "ping=5" may still become "ping=57"
  log.append("7\n");
  EXPECT_EQ(f.poll(), Pings{57});
  // A last line without a line feed is taken once the file stops growing.
  log.append(std::string(kPing) + "id=R address=1.2.3.4 ping=8");
  EXPECT_EQ(f.poll(), Pings{});
  EXPECT_EQ(f.poll(), Pings{8});
  EXPECT_EQ(f.poll(), Pings{});
}

TEST(LogFollower, MovesPastALineThatIsNotUtf8) {
  LogFile log;
  Follower f(log, LogTailMode::FromStart);
  log.append("garbage \xFF\xFE\n" + std::string(kPing) + "id=\xC3 address=1.2.3.4 ping=9\n" + ping_line(4));
  EXPECT_EQ(f.poll(), (Pings{9, 4}));
  EXPECT_EQ(f.state().position(), std::filesystem::file_size(log.path()));
}

// Polls done() every 10 ms until it holds or the time is up; true when it held.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(FollowLog, EndsWhenStopIsSet) {
  LogFile log;
  log.append(ping_line(1));
  // Shared with the follower thread, which is left behind if it never ends.
  struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::atomic<bool> ended{false};
  };
  auto shared = std::make_shared<Shared>();
  std::thread follower([shared, path = log.path()] {
    follow_log(path, LogTailMode::FromStart, shared->stop, [shared](const LogEvent&) { ++shared->seen; });
    shared->ended = true;
  });
  const bool saw_event = wait_until([&] { return shared->seen.load() > 0; }, std::chrono::seconds(10));
  shared->stop = true;
  // The follower looks at the flag after every 250 ms pause.
  if (!wait_until([&] { return shared->ended.load(); }, std::chrono::seconds(10))) {
    follower.detach();
    FAIL() << "follow_log did not return within 10 s of the stop";
  }
  follower.join();
  EXPECT_TRUE(saw_event) << "no event reported within 10 s";
  EXPECT_EQ(shared->seen.load(), 1);

  std::atomic<bool> stop{true};
  int calls = 0;
  follow_log(log.path(), LogTailMode::FromStart, stop, [&](const LogEvent&) { ++calls; });
  EXPECT_EQ(calls, 0);  // already stopped: not even one poll
}

// With a wake the follower sleeps on the system's change notifications: each
// change below must show well before its 10 s safety poll would, including a
// log deleted and recreated, a last line without a line feed, and a folder that
// appears only after the follower started. The wake ends it at once.
TEST(FollowLog, WithAWakeSleepsUntilTheFileChanges) {
  LogFile log;
  const std::filesystem::path nested = log.path().parent_path() / "later" / "Player.log";
  struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::mutex mutex;
    Pings seen;
    Pings copy() {
      std::lock_guard lock(mutex);
      return seen;
    }
  };
  for (const auto& path : {log.path(), nested}) {
    auto shared = std::make_shared<Shared>();
    auto wake = os::create_wake_signal();
    ASSERT_TRUE(wake.has_value());
    std::shared_ptr<WakeSignal> wake_signal = *wake;
    std::thread follower([shared, wake_signal, path] {
      follow_log(
          path, LogTailMode::FromStart, shared->stop,
          [shared](const LogEvent& e) {
            std::lock_guard lock(shared->mutex);
            if (auto* p = std::get_if<ServerPing>(&e)) shared->seen.push_back(p->ping_ms);
          },
          wake_signal.get());
      shared->ended = true;
    });
    const auto seen_within = [&](const Pings& expected) {
      return wait_until([&] { return shared->copy() == expected; }, std::chrono::seconds(5));
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the follower is asleep by now
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::app) << ping_line(1);
    EXPECT_TRUE(seen_within({1})) << path;
    std::filesystem::remove(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(path, std::ios::binary | std::ios::app) << ping_line(2);
    EXPECT_TRUE(seen_within({1, 2})) << path;
    const std::string unfinished = ping_line(3);
    std::ofstream(path, std::ios::binary | std::ios::app) << unfinished.substr(0, unfinished.size() - 1);
    EXPECT_TRUE(seen_within({1, 2, 3})) << path;

    shared->stop = true;
    wake_signal->signal();
    if (!wait_until([&] { return shared->ended.load(); }, std::chrono::seconds(5))) {
      follower.detach();
      FAIL() << "follow_log did not return within 5 s of the stop and wake";
    }
    follower.join();
  }
}

// The self-check reads the whole file, and stops at the first line that is not
// UTF-8 (the followers read such a line with replacement characters instead).
TEST(LastEventInLog, KeepsTheLastEventUpToALineThatIsNotUtf8) {
  LogFile log;
  EXPECT_FALSE(last_event_in_log(log.path()));
  log.append("nothing here\r\n");
  EXPECT_FALSE(last_event_in_log(log.path()));
  log.append(ping_line(1) + std::string(kPeer) + "id=R address=1.2.3.4:7777");
  auto last = last_event_in_log(log.path());
  ASSERT_TRUE(last);
  EXPECT_EQ(format_log_event(*last), "PeerConnecting { role: \"R\", ip: 1.2.3.4, port: 7777 }");
  log.append("\nbad \xFF line\r\n" + ping_line(2));
  last = last_event_in_log(log.path());
  ASSERT_TRUE(last);
  EXPECT_EQ(format_log_event(*last), "PeerConnecting { role: \"R\", ip: 1.2.3.4, port: 7777 }");
}

// A line that never ends (a log gone wrong, a file of zeros) is skipped whole,
// in bounded memory, and following goes on after its line feed.
TEST(LogFollower, SkipsAnOverLongLineAndKeepsFollowing) {
  LogFile log;
  Follower f(log, LogTailMode::FromStart);
  log.append(ping_line(1) + std::string(kLogLineLimit + 10, 'x'));
  EXPECT_EQ(f.poll(), Pings{1});
  EXPECT_EQ(f.state().position(), std::filesystem::file_size(log.path()));
  log.append(std::string(kLogLineLimit, 'y') + "\n" + ping_line(2));
  EXPECT_EQ(f.poll(), Pings{2});
  // A line that fits is read whole.
  const std::string padded = std::string(kPing) + "id=R address=1.2.3.4 ping=3 ";
  log.append(padded + std::string(kLogLineLimit - padded.size() - 1, ' ') + "\n");
  EXPECT_EQ(f.poll(), Pings{3});

  LogFile zeros;
  zeros.append(std::string(3 * kLogLineLimit, '\0') + "\n" + ping_line(4));
  EXPECT_TRUE(last_event_in_log(zeros.path()).has_value());
}

// The log deleted and written anew between two polls, at the same length and
// with the same inode (ext4 hands it out again at once; Wine's file index is the
// inode): a new start of the file shows the change. (A new log that begins
// like the old one is told apart by its birth time: tests/linux.)
TEST(LogFollower, NoticesALogReplacedBetweenTwoPollsByItsStart) {
  LogFile log;
  log.append(ping_line(10) + ping_line(11));
  Follower f(log, LogTailMode::FromEnd);
  f.poll();
  std::filesystem::remove(log.path());
  log.append(ping_line(60) + ping_line(61));
  EXPECT_EQ(f.poll(), (Pings{60, 61}));
  log.append(ping_line(62));
  EXPECT_EQ(f.poll(), Pings{62});
}

}  // namespace
}  // namespace velkar

namespace velkar {
namespace {

// A log far larger than any session's: only its last 32 MiB are read, from the
// first whole line there, by the followers and by the self-check alike.
TEST(LogFollower, ReadsAtMostTheReadWindowFromTheEnd) {
  struct Case {
    const char* name;
    std::uint64_t pad;  // bytes before the window's first line
    bool window_starts_at_a_line;
    Pings want;
  } cases[] = {
      {"sparse zeros, window inside them", 100ull << 20, false, Pings{2}},
      {"the window begins exactly at a line", 1000, true, Pings{7, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFile log;
    log.append(ping_line(1));
    if (c.window_starts_at_a_line) {
      std::string before(c.pad, 'x');
      before.back() = '\n';
      log.append(before);
      std::string window = ping_line(7);
      std::string filler(LogFollower::kReadWindowBytes - window.size() - ping_line(2).size(), 'y');
      filler.back() = '\n';
      log.append(window + filler + ping_line(2));
    } else {
      std::filesystem::resize_file(log.path(), c.pad);
      log.append("\n");
      log.append(ping_line(2));
    }
    Follower f(log, LogTailMode::FromStart);
    EXPECT_EQ(f.poll(), c.want);
    EXPECT_EQ(f.state().position(), std::filesystem::file_size(log.path()));
    auto last = last_event_in_log(log.path());
    ASSERT_TRUE(last);
    EXPECT_EQ(format_log_event(*last), "ServerPing { role: \"R\", ip: 1.2.3.4, ping_ms: 2 }");
  }
}

// A stop seen between two reads ends the poll; nothing read is lost.
TEST(LogFollower, APollEndsWhenStopIsSet) {
  LogFile log;
  log.append(ping_line(1) + ping_line(2));
  LogFollower follower(log.path(), LogTailMode::FromStart);
  std::atomic<bool> stop{true};
  Pings pings;
  auto keep = [&](const LogEvent& e) {
    if (auto* p = std::get_if<ServerPing>(&e)) pings.push_back(p->ping_ms);
  };
  follower.poll(keep, &stop);
  EXPECT_EQ(pings, Pings{});
  stop = false;
  follower.poll(keep, &stop);
  EXPECT_EQ(pings, (Pings{1, 2}));
}

}  // namespace
}  // namespace velkar
