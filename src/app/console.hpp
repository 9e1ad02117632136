#pragma once
// Console output of the modes: results to standard output, the one failure line
// to standard error. Lines end with a line feed alone.
#include <string_view>

#include "platform/os.hpp"

namespace velkar {

inline void print_line(std::string_view line) {
  os::console_write(os::Stream::Out, line);
  os::console_write(os::Stream::Out, "\n");
}

// Writes the failure line and gives the exit status of a failed mode.
inline int fail_with(std::string_view line) {
  os::console_write(os::Stream::Err, line);
  os::console_write(os::Stream::Err, "\n");
  return 1;
}

}  // namespace velkar
