// Player.log paths that name a pipe or a device instead of a file: passed over
// at once, never read as a log that does not end.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "game/log_follower.hpp"
#include "platform/shared_read_file.hpp"

namespace velkar {
namespace {

using Clock = std::chrono::steady_clock;

TEST(PlayerLogWindows, PipesAndDevicesAreNoLog) {
  const std::wstring pipe_name = L"\\\\.\\pipe\\velkar-log-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 4, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  for (const std::wstring& path : {pipe_name, std::wstring(L"\\\\.\\NUL")}) {
    const std::string name(path.begin(), path.end());
    const auto started = Clock::now();
    auto opened = os::SharedReadFile::open(path);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error(), "not a regular file") << name;
    EXPECT_FALSE(last_event_in_log(path).has_value()) << name;
    LogFollower follower(path, LogTailMode::FromStart);
    follower.poll([](const LogEvent&) {});
    EXPECT_FALSE(follower.started()) << name;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1)) << name;
  }
  CloseHandle(pipe);
}

}  // namespace
}  // namespace velkar
