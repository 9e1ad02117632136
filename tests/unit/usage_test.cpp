/*
 * Compares the complete command-line help text with literal expectations, once in the Windows form
 * and once in the Linux form. Both tests split the result of usage_text into lines and check them
 * by position, so a changed word, space or line order in the help has to be repeated here. The
 * Linux test also measures its lines against the Windows ones.
 */
#include "app/usage.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velkar {
namespace {

// std::getline drops the line feed and gives no extra entry after a final one, so "a\n" yields one
// line, not two. A carriage return would stay at the end of its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(UsageText, WindowsFormIsExact) {
  const std::string text = usage_text(true);
  // lines_of gives the same result with or without the final line feed, so it has to be checked on
  // the raw text.
  ASSERT_EQ(text.back(), '\n');
  auto lines = lines_of(text);
  // Stops the test on a wrong count, because the fixed indexes below would otherwise run past the
  // vector.
  ASSERT_EQ(lines.size(), 9u);
  // Only the start and the closing parenthesis of the banner are fixed; the text between them may
  // vary.
  EXPECT_TRUE(lines[0].starts_with("Velkar Client (v0.4.0 - ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(")"));
  EXPECT_EQ(lines[1], "Usage:");
  EXPECT_EQ(lines[2], "velkar-client.exe                                 Launch Dark-Red Native Windows GUI");
  EXPECT_EQ(lines[3], "velkar-client.exe --check                         Verify profile, wintun.dll, Player.log, RAM & ping");
  EXPECT_EQ(lines[4], "velkar-client.exe --api-check [--region eu|us]    Verify Backend API, balance & Auto-Best-Node ranking");
  EXPECT_EQ(lines[5], "velkar-client.exe --simulate-session [--region eu] E2E Backend+Relay session test (no Admin needed)");
  EXPECT_EQ(lines[6], "velkar-client.exe --watch-log                     Tail ROB RUN Player.log live (read-only)");
  EXPECT_EQ(lines[7], "velkar-client.exe --connect [wg.conf] [--region eu|us]  Run split-tunnel in CLI mode (Admin)");
  EXPECT_EQ(lines[8], "velkar-client.exe --gui-smoke [ms]                Launch GUI and auto-exit after N ms (RAM test)");
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(UsageText, LinuxFormKeepsTheDescriptionColumns) {
  auto windows = lines_of(usage_text(true));
  auto linux_lines = lines_of(usage_text(false));
  ASSERT_EQ(linux_lines.size(), 9u);
  EXPECT_EQ(linux_lines[0], windows[0]);
  EXPECT_EQ(linux_lines[1], "Usage:");
  // The program name without ".exe", the arguments right after it, and the
  // four characters saved added to the gap before the description.
  const char* const want[] = {
      "velkar-client                                     Launch Dark-Red Native Windows GUI",
      "velkar-client --check                             Verify profile, wintun.dll, Player.log, RAM & ping",
      "velkar-client --api-check [--region eu|us]        Verify Backend API, balance & Auto-Best-Node ranking",
      "velkar-client --simulate-session [--region eu]     E2E Backend+Relay session test (no Admin needed)",
      "velkar-client --watch-log                         Tail ROB RUN Player.log live (read-only)",
      "velkar-client --connect [wg.conf] [--region eu|us]      Run split-tunnel in CLI mode (Admin)",
      "velkar-client --gui-smoke [ms]                    Launch GUI and auto-exit after N ms (RAM test)",
  };
  for (std::size_t i = 2; i < 9; ++i) {
    EXPECT_EQ(linux_lines[i], want[i - 2]);
    // Equal total length with an equal description means that the description starts in the same
    // column in both forms.
    EXPECT_EQ(linux_lines[i].size(), windows[i].size()) << linux_lines[i];
  }
}

}  // namespace
}  // namespace velkar
