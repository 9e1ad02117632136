/*
 * Turns the command line into words and looks options up in them. command_line_words prefers the
 * system's own text, split here, and falls back on argv; both ways drop the program name, so the
 * first word is the first argument.
 */
#include "app/command_line.hpp"

#include <algorithm>

#include "platform/os.hpp"

namespace velkar {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The program path follows simpler rules: quotes toggle, backslashes are literal.
std::size_t skip_program_path(std::string_view s) {
  // A quote left open keeps blanks from ending the path, so the rest of the line is skipped and no
  // words remain.
  bool quoted = false;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    else if (is_blank(s[i]) && !quoted) break;
  }
  return i;
}

// Reads one word starting at i (not a blank); returns the index after it.
std::size_t read_word(std::string_view s, std::size_t i, std::string& word) {
  bool quoted = false;
  while (i < s.size()) {
    char c = s[i];
    if (is_blank(c) && !quoted) break;
    if (c == '\\') {
      // Backslashes count as special only when a quote follows the run. Three before a quote give
      // one backslash and a literal quote; two give one backslash and leave the quote for the next
      // round, where it toggles.
      std::size_t run = 0;
      while (i + run < s.size() && s[i + run] == '\\') ++run;
      i += run;
      if (i < s.size() && s[i] == '"') {
        word.append(run / 2, '\\');
        if (run % 2 == 1) {
          word.push_back('"');
          ++i;
        }
      } else {
        word.append(run, '\\');
      }
    } else if (c == '"') {
      // Quoting stays on after the doubled quote: "a""b" reads as a"b.
      if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
        word.push_back('"');
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      word.push_back(c);
      ++i;
    }
  }
  return i;
}

}  // namespace

std::vector<std::string> split_windows_command_line(std::string_view s) {
  std::vector<std::string> words;
  std::size_t i = skip_program_path(s);
  for (;;) {
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i >= s.size()) break;
    // A bare "" yields an empty word, which is kept so that later words hold their positions.
    std::string word;
    i = read_word(s, i, word);
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::string> command_line_words(int argc, char** argv) {
  if (auto native = os::native_command_line()) return split_windows_command_line(*native);
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

std::optional<std::string> find_option_value(const std::vector<std::string>& words, std::string_view name) {
  auto it = std::find(words.begin(), words.end(), name);
  if (it == words.end() || it + 1 == words.end()) return std::nullopt;
  return *(it + 1);
}

bool has_word(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace velkar
