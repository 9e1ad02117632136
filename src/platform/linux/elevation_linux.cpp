#include "platform/linux/elevation_linux.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.hpp"

extern char** environ;

namespace velkar::os {
namespace {

// Runs the program (looked up on PATH) with the arguments, no shell, and waits.
std::optional<int> run_and_wait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace

bool relaunch_elevated_linux() {
  const auto exe = executable_path();
  if (!exe) return false;
  const std::string program = exe->string();
  // The tunnel's rights as the package gives its helper (cap_sys_nice: the tunnel
  // thread's game-thread priority), and raw sockets for the latency probes where
  // unprivileged ping sockets are off.
  // 126: the user dismissed the prompt, 127: not authorised; both are a refusal.
  const auto granted = run_and_wait({"pkexec", "setcap", "cap_net_admin,cap_net_raw,cap_sys_nice+ep", program});
  if (!granted || *granted != 0) return false;
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  // Not waited for: this window closes and the new one takes over.
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0;
}

}  // namespace velkar::os
