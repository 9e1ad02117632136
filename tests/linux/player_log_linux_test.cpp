// Player.log paths that name something other than a regular file: a FIFO hung
// the self-check (and would stall the route learner and so the tunnel's stop),
// /dev/zero ran it out of memory. Each is passed over at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <variant>

#include "game/log_follower.hpp"
#include "support/scoped_env.hpp"

namespace velkar {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(PlayerLogLinux, NotARegularFileIsPassedOverAtOnce) {
  test::TempDir dir;
  const fs::path log = dir.path() / "Player.log";
  const std::vector<std::pair<std::string, std::function<void()>>> cases{
      {"fifo", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", log); }},
      {"directory", [&] { fs::create_directory(log); }},
  };
  for (const auto& [name, make] : cases) {
    fs::remove_all(log);
    make();
    const auto started = Clock::now();
    EXPECT_FALSE(last_event_in_log(log).has_value()) << name;
    LogFollower follower(log, LogTailMode::FromStart);
    int events = 0;
    follower.poll([&](const LogEvent&) { ++events; });
    EXPECT_EQ(events, 0) << name;
    EXPECT_FALSE(follower.started()) << name;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1)) << name;
  }
}

// The game writes the same header at every start, so a log deleted and written
// anew between two polls can begin like the old one, have its length and, on
// ext4, its inode: only the birth time tells them apart.
TEST(PlayerLogLinux, ALogReplacedWithTheSameStartAndInodeIsReadAgain) {
  test::TempDir dir;
  const fs::path log = dir.path() / "Player.log";
  const std::string header = std::string(300, '=') + "\n";
  auto ping = [](int ms) {
    return "[Network] ConnectUpdater.GetPing completed id=R address=1.2.3.4 ping=" + std::to_string(ms) + "\n";
  };
  std::ofstream(log, std::ios::binary) << header << ping(10) << ping(11);
  LogFollower follower(log, LogTailMode::FromEnd);
  std::vector<std::uint32_t> pings;
  auto collect = [&](const LogEvent& e) {
    if (auto* p = std::get_if<ServerPing>(&e)) pings.push_back(p->ping_ms);
  };
  follower.poll(collect);
  struct stat before{};
  ASSERT_EQ(::stat(log.c_str(), &before), 0);
  fs::remove(log);
  std::ofstream(log, std::ios::binary) << header << ping(60) << ping(61);
  struct stat after{};
  ASSERT_EQ(::stat(log.c_str(), &after), 0);
  if (after.st_ino != before.st_ino) GTEST_SKIP() << "this file system gave the new log another inode";
  follower.poll(collect);
  EXPECT_EQ(pings, (std::vector<std::uint32_t>{60, 61}));
}

}  // namespace
}  // namespace velkar
