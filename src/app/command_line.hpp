#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkar {

// Splits a Windows command line (UTF-8) by the system's rules and drops the
// program path: blanks and tabs separate words outside quotes; a quote toggles
// quoting; "" inside a quoted part is one literal quote; 2n backslashes before a
// quote give n backslashes and toggle quoting, 2n+1 give n and a literal quote.
std::vector<std::string> split_windows_command_line(std::string_view command_line);

// The words after the program name: the system's command line split by the rules
// above where it keeps one (Windows), else argv as given.
std::vector<std::string> command_line_words(int argc, char** argv);

// The word after the first word exactly equal to name (whatever it looks like);
// absent when the option is missing or is the last word.
std::optional<std::string> find_option_value(const std::vector<std::string>& words, std::string_view name);

bool has_word(const std::vector<std::string>& words, std::string_view word);

}  // namespace velkar
