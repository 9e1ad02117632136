#include "app/command_line.hpp"

#include <gtest/gtest.h>

namespace velkar {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  const char* line;
  Words words;
};

TEST(SplitWindowsCommandLine, FollowsTheSystemRules) {
  const SplitCase cases[] = {
      {R"(prog.exe)", {}},
      {R"(prog.exe --check)", {"--check"}},
      {"prog.exe\t--check \t  us", {"--check", "us"}},
      {R"("C:\Program Files\v.exe" --connect "my file.conf")", {"--connect", "my file.conf"}},
      // The program path keeps backslashes literal and ends at the first blank outside quotes.
      {R"(C:\dir\"odd name"\v.exe a)", {"a"}},
      {R"(p a"b c"d)", {"ab cd"}},
      {R"(p "a""b")", {"a\"b"}},            // doubled quote inside quotes
      {R"(p """")", {"\""}},
      {R"(p "")", {""}},                     // empty quoted word is still a word
      {R"(p a\\b)", {"a\\\\b"}},             // backslashes not before a quote are literal
      {R"(p a\\"b c")", {"a\\b c"}},         // 2n backslashes + quote: n backslashes, toggle
      {R"(p a\\\"b)", {"a\\\"b"}},           // 2n+1 backslashes + quote: n backslashes, literal quote
      {R"(p a\"b)", {"a\"b"}},
      {R"(p "a\\")", {"a\\"}},
      {"p \"tab\tinside\" x", {"tab\tinside", "x"}},
      {"p ไทย", {"ไทย"}},
      {"p a   ", {"a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_windows_command_line(c.line), c.words) << c.line;
  }
}

struct OptionCase {
  Words words;
  const char* name;
  std::optional<std::string> value;
};

TEST(FindOptionValue, TakesTheWordAfterTheFirstExactMatch) {
  const OptionCase cases[] = {
      {{"--api-check", "--region", "us"}, "--region", "us"},
      {{"--api-check", "--region"}, "--region", std::nullopt},  // last word counts as absent
      {{"--connect", "--region", "--name"}, "--region", "--name"},
      {{"--connect", "--Region", "us"}, "--region", std::nullopt},
      {{"--x", "--region", "eu", "--region", "us"}, "--region", "eu"},
      {{"--region", "us"}, "--region", "us"},  // the mode word is scanned too
      {{}, "--region", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_option_value(c.words, c.name), c.value);
  }
}

}  // namespace
}  // namespace velkar
