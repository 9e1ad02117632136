/*
 * Makes, recognises, reads and compares the secrets of relay agents. Generation and the format
 * check share one prefix, and a secret read from a file must pass that check before it is
 * returned. Reading keeps its first problem in a string instead of returning at once, so that
 * closing the descriptor and clearing the buffer happen on one path for success and failure.
 */
#include "relay/agent_secret.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "service/secrets.hpp"

namespace velkar::backend {
namespace {

constexpr std::string_view kPrefix = "vkr_";
// The read buffer has one byte more, so 257 bytes read shows that the file is too long.
constexpr std::size_t kFileLimit = 256;

}  // namespace

std::string new_agent_secret() { return std::string(kPrefix) + random_hex(32); }

bool is_agent_secret(std::string_view text) {
  if (text.size() != kPrefix.size() + 64 || !text.starts_with(kPrefix)) return false;
  for (char c : text.substr(kPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<std::string, std::string> read_agent_secret(const std::string& path) {
  std::string where = "secret file " + path + ": ";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(where + std::strerror(errno));
  struct stat st {};
  std::array<char, kFileLimit + 1> buf{};
  std::size_t got = 0;
  std::string problem;
  // The checks look at the open descriptor, not the path, so they apply to the very file that is
  // read even if the name is replaced meanwhile. For the mode, 0640 & 077 leaves 040 and is
  // refused, while 0600 leaves 0.
  if (::fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    problem = "not owned by the user the agent runs as";
  } else if ((st.st_mode & 077) != 0) {
    problem = "group or others have access (chmod 600 it)";
  } else {
    for (;;) {
      ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) problem = std::strerror(errno);
      if (n <= 0 || (got += static_cast<std::size_t>(n)) == buf.size()) break;
    }
  }
  ::close(fd);
  std::string text(buf.data(), got);
  // Unlike a plain memset, this call is not optimised away although the buffer is not used again.
  explicit_bzero(buf.data(), buf.size());
  if (problem.empty() && got > kFileLimit) problem = "too long";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (problem.empty() && !is_agent_secret(text)) problem = "does not hold an agent secret (vkr_ and 64 hex digits)";
  if (!problem.empty()) {
    wipe(text);
    return std::unexpected(where + problem);
  }
  return text;
}

// Differing bits are collected with OR and stay set, so the loop runs to the end wherever the
// first mismatch is.
bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace velkar::backend
