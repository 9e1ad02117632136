// A reader that goes away must not end the program: `--connect ... | head -n 1`
// once died of SIGPIPE at its next status line, leaving its routes behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/os.hpp"

extern char** environ;

namespace velkar {
namespace {

TEST(ClosedOutput, WritesToAGoneReaderFailQuietly) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    os::survive_closed_output();
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(2);
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    for (int line = 0; line < 3; ++line) os::console_write(os::Stream::Out, "status line\n");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Programs the client starts (pkexec, xdg-open) keep the default SIGPIPE: an
// ignored one would be inherited and break their own pipelines.
TEST(ClosedOutput, ProgramsStartedLaterKeepTheDefault) {
  os::survive_closed_output();
  pid_t pid = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "5";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ), 0);
  std::string ignored;
  for (int attempt = 0; attempt < 100 && ignored.empty(); ++attempt) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The mask is read once the child runs sleep itself, not the copy before exec.
    bool execed = false;
    while (std::getline(status, line)) {
      if (line == "Name:\tsleep") execed = true;
      if (execed && line.starts_with("SigIgn:\t")) ignored = line.substr(8);
    }
    if (ignored.empty()) ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_FALSE(ignored.empty());
  const unsigned long long mask = std::stoull(ignored, nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0ULL) << ignored;
}

}  // namespace
}  // namespace velkar
