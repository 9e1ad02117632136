#include <unistd.h>

#include <cerrno>

#include "platform/os.hpp"

namespace velkar::os {

void console_write(Stream stream, std::string_view utf8) {
  int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  while (!utf8.empty()) {
    ssize_t n = ::write(fd, utf8.data(), utf8.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    utf8.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace velkar::os
