/*
 * Replaces the running process with the window program, trying the copy beside the executable
 * before the installed one; execve returns only on failure, so reaching the final return means
 * that no candidate started.
 */
#include "platform/window_program.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/os.hpp"
#include "platform/tunnel_helper.hpp"

extern char** environ;

namespace velkar::os {

std::string exec_window_program(const std::vector<std::string>& words) {
  std::vector<std::filesystem::path> candidates;
  if (const auto exe = executable_path()) candidates.push_back(exe->parent_path() / kWindowProgramName);
  candidates.push_back(std::filesystem::path(kTunnelHelperInstallDir) / kWindowProgramName);
  std::string reason = "not found";
  for (const auto& program : candidates) {
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execve(args.front().c_str(), argv.data(), environ);
    // A missing file does not overwrite the reason, so a refusal such as EACCES for the first
    // candidate survives an ENOENT for the second.
    if (errno != ENOENT) reason = args.front() + ": " + std::strerror(errno);
  }
  return reason;
}

}  // namespace velkar::os
