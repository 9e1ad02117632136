#pragma once
// Console output of the modes: results to standard output, the one failure line
// to standard error. Lines end with a line feed alone. The line formatters
// already escape outside text; escaping once more here holds the line
// structure for any text a formatter missed (escaped text has no controls left).
#include <string_view>

#include "platform/os.hpp"
#include "util/display_text.hpp"

namespace velkar {

inline void print_line(std::string_view line) {
  os::console_write(os::Stream::Out, escape_controls(line) + "\n");
}

// The failure line's own bound: a cut error body plus its keyword fits easily.
inline constexpr std::size_t kFailureLineChars = 2 * kConsoleTextChars;

// Writes the failure line and gives the exit status of a failed mode.
inline int fail_with(std::string_view line) {
  os::console_write(os::Stream::Err, console_field(line, kFailureLineChars) + "\n");
  return 1;
}

}  // namespace velkar
