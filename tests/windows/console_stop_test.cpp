// The console control handler, called as Windows calls it: on a thread of its
// own. For a closed console, a log-off and a shutdown Windows ends the process
// once the handler returns, so it must hold on until the tunnel has stopped.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/console_stop.hpp"
#include "platform/windows/console_stop_windows.hpp"

namespace velkar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct EventCase {
  std::string name;
  DWORD event;
  bool waits_for_the_end;
};

TEST(ConsoleStop, CloseLogOffAndShutdownWaitForTheTunnelsEnd) {
  const std::vector<EventCase> cases{
      {"Ctrl+C", CTRL_C_EVENT, false},
      {"Ctrl+Break", CTRL_BREAK_EVENT, false},
      {"console closed", CTRL_CLOSE_EVENT, true},
      {"log-off", CTRL_LOGOFF_EVENT, true},
      {"shutdown", CTRL_SHUTDOWN_EVENT, true},
  };
  for (const auto& c : cases) {
    std::atomic<bool>& stop = os::install_console_stop_handler();
    ASSERT_FALSE(stop.load()) << c.name;
    auto handled = std::async(std::launch::async, [&] { return win::console_control_handler(c.event); });
    const bool returned_early = handled.wait_for(300ms) == std::future_status::ready;
    EXPECT_TRUE(stop.load()) << c.name;
    EXPECT_EQ(returned_early, !c.waits_for_the_end) << c.name;
    const auto finished_at = Clock::now();
    os::console_stop_finished();
    ASSERT_EQ(handled.wait_for(2s), std::future_status::ready) << c.name;
    EXPECT_EQ(handled.get(), TRUE) << c.name;
    if (c.waits_for_the_end) {
      EXPECT_LT(Clock::now() - finished_at, 500ms) << c.name;
    }
  }
}

// A tunnel that has already ended holds nothing up; one that never ends holds
// the handler only for the time Windows allows.
TEST(ConsoleStop, TheWaitIsBounded) {
  os::install_console_stop_handler();
  os::console_stop_finished();
  auto started = Clock::now();
  EXPECT_EQ(win::console_control_handler(CTRL_CLOSE_EVENT), TRUE);
  EXPECT_LT(Clock::now() - started, 500ms);

  os::install_console_stop_handler();
  started = Clock::now();
  EXPECT_EQ(win::console_control_handler(CTRL_SHUTDOWN_EVENT), TRUE);
  const auto waited = Clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(win::kConsoleEndWaitMs - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(win::kConsoleEndWaitMs + 1500));
}

// The console's status loop sleeps in wait_for_console_stop: a control event
// and the tunnel's end (wake_console_wait) each end that sleep at once.
TEST(ConsoleStop, StopAndWakeEndTheConsoleWait) {
  const std::vector<std::pair<std::string, std::function<void()>>> cases{
      {"Ctrl+C", [] { win::console_control_handler(CTRL_C_EVENT); }},
      {"tunnel ended", [] { os::wake_console_wait(); }},
  };
  for (const auto& [name, act] : cases) {
    os::install_console_stop_handler();
    std::thread actor([&] {
      std::this_thread::sleep_for(200ms);
      act();
    });
    const auto started = Clock::now();
    os::wait_for_console_stop(20s);
    EXPECT_LT(Clock::now() - started, 10s) << name;
    actor.join();
  }
}

// A program that loads user32 hears of a sign-out or shutdown only through
// WM_QUERYENDSESSION and WM_ENDSESSION to its top-level windows; the hidden
// window takes them to the handler's log-off and shutdown branch, sent from
// another thread as the system sends them.
TEST(ConsoleStop, SessionEndMessagesReachTheLogOffAndShutdownBranch) {
  os::install_console_stop_handler();
  HWND window = FindWindowW(win::kSessionEndWindowClass, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetParent(window), nullptr) << "top-level: a message-only window hears no broadcast";
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);

  struct Case {
    const char* name;
    WPARAM ending;
    LPARAM reason;
  };
  for (const Case& c : {Case{"cancelled", FALSE, ENDSESSION_LOGOFF}, Case{"sign-out", TRUE, ENDSESSION_LOGOFF},
                        Case{"shutdown", TRUE, 0}}) {
    std::atomic<bool>& stop = os::install_console_stop_handler();
    EXPECT_EQ(FindWindowW(win::kSessionEndWindowClass, nullptr), window) << "one window per process";
    auto answered = std::async(std::launch::async, [&] { return SendMessageW(window, WM_ENDSESSION, c.ending, c.reason); });
    const bool returned_early = answered.wait_for(300ms) == std::future_status::ready;
    EXPECT_EQ(stop.load(), c.ending != FALSE) << c.name;
    EXPECT_EQ(returned_early, c.ending == FALSE) << c.name << ": held until the tunnel has stopped";
    const auto finished_at = Clock::now();
    os::console_stop_finished();
    ASSERT_EQ(answered.wait_for(2s), std::future_status::ready) << c.name;
    EXPECT_LT(Clock::now() - finished_at, 500ms) << c.name;
  }
}

}  // namespace
}  // namespace velkar
