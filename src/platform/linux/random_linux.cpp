/*
 * Fills the caller's buffer from the kernel's random source, looping because getrandom may deliver
 * fewer bytes than asked; an interrupted call is repeated, and other errors are returned.
 */
#include <sys/random.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/os.hpp"

namespace velkar::os {

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("getrandom failed ({})", errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace velkar::os
