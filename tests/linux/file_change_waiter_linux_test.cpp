// The follower's sleep on inotify: a write to the followed file ends a long
// wait at once, other files in the folder do not, a missing folder is watched
// once it appears, and the wake ends the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file_change_waiter.hpp"
#include "platform/tunnel_waiter.hpp"
#include "support/scoped_env.hpp"

namespace velkar {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one wait(limit) lasted while `act` ran 200 ms into it on another thread.
Clock::duration wait_while(os::FileChangeWaiter& waiter, std::chrono::milliseconds limit,
                           const std::function<void()>& act) {
  std::thread actor([&] {
    std::this_thread::sleep_for(200ms);
    act();
  });
  const auto started = Clock::now();
  waiter.wait(limit);
  const auto lasted = Clock::now() - started;
  actor.join();
  return lasted;
}

void append(const fs::path& path, const char* text) { std::ofstream(path, std::ios::app) << text; }

TEST(FileChangeWaiterLinux, WakesForTheFollowedFileOnly) {
  test::TempDir dir;
  const fs::path log = dir.path() / "Player.log";
  auto wake = os::create_wake_signal();
  ASSERT_TRUE(wake.has_value());
  auto waiter = os::create_file_change_waiter(log, **wake);
  ASSERT_TRUE(waiter->watching());

  struct Case {
    const char* name;
    std::function<void()> act;
    bool ends_early;
  };
  const std::vector<Case> cases{
      {"created", [&] { append(log, "a\n"); }, true},
      {"appended", [&] { append(log, "b\n"); }, true},
      {"another file", [&] { append(dir.path() / "other.txt", "x"); }, false},
      {"renamed away", [&] { fs::rename(log, dir.path() / "Player-prev.log"); }, true},
      {"recreated", [&] { append(log, "c\n"); }, true},
      {"deleted", [&] { fs::remove(log); }, true},
  };
  for (const auto& c : cases) {
    // The last case's close may have come after the write that ended its wait.
    waiter->wait(100ms);
    const auto limit = c.ends_early ? 20s : std::chrono::milliseconds(1500);
    const auto lasted = wait_while(*waiter, std::chrono::duration_cast<std::chrono::milliseconds>(limit), c.act);
    if (c.ends_early) {
      EXPECT_LT(lasted, 10s) << c.name;
    } else {
      EXPECT_GE(lasted, 1400ms) << c.name;
    }
  }
  (*wake)->signal();
  const auto started = Clock::now();
  waiter->wait(20s);
  EXPECT_LT(Clock::now() - started, 10s);
}

TEST(FileChangeWaiterLinux, WatchesAFolderOnceItExists) {
  test::TempDir dir;
  const fs::path log = dir.path() / "Game" / "Player.log";
  auto wake = os::create_wake_signal();
  ASSERT_TRUE(wake.has_value());
  auto waiter = os::create_file_change_waiter(log, **wake);
  EXPECT_FALSE(waiter->watching());
  waiter->wait(10ms);
  EXPECT_FALSE(waiter->watching());
  fs::create_directories(log.parent_path());
  waiter->wait(10ms);  // sets the notification up first
  ASSERT_TRUE(waiter->watching());
  EXPECT_LT(wait_while(*waiter, 20s, [&] { append(log, "a\n"); }), 10s);
  fs::remove_all(log.parent_path());
  wait_while(*waiter, 20s, [] {});  // ends with the folder's removal
  EXPECT_FALSE(waiter->watching());
}

}  // namespace
}  // namespace velkar
