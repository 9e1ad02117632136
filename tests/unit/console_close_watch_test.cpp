// The window mode's watch on console stops: a stop closes the window once, the
// window's own end ends the watch without closing anything.
#include <gtest/gtest.h>

#include <deque>

#include "app/console_close_watch.hpp"

namespace velkar {
namespace {

struct Case {
  const char* name;
  // What happens during each wait, in turn: 's' a console stop, 'w' the window
  // shut down, '.' nothing (a wake for another reason, or the bound).
  const char* during_waits;
  bool stop_before = false;
  int closes;
  int waits;
};

TEST(ConsoleCloseWatch, AStopClosesTheWindowOnceAndTheWindowsEndEndsTheWatch) {
  const Case cases[] = {
      {"stop while waiting", ".s", false, 1, 2},
      {"stop before the watch began", "", true, 1, 0},
      {"window closed by the user", ".w", false, 0, 2},
      {"stop and window end together", "sw", false, 0, 1},
  };
  for (const Case& c : cases) {
    std::atomic<bool> stop{c.stop_before};
    std::atomic<bool> shutdown{false};
    std::deque<char> script(c.during_waits, c.during_waits + std::char_traits<char>::length(c.during_waits));
    int closes = 0;
    int waits = 0;
    watch_console_close({stop, shutdown,
                         [&](std::chrono::milliseconds) {
                           ++waits;
                           if (script.empty()) {  // would wait forever: end the case
                             shutdown = true;
                             return;
                           }
                           const char what = script.front();
                           script.pop_front();
                           if (what == 's') stop = true;
                           if (what == 'w' || (what == 's' && !script.empty() && script.front() == 'w')) {
                             shutdown = true;
                           }
                         },
                         [&] { ++closes; }});
    EXPECT_EQ(closes, c.closes) << c.name;
    EXPECT_EQ(waits, c.waits) << c.name;
  }
}

}  // namespace
}  // namespace velkar
