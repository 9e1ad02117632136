/*
 * Answers questions about the running process and its user from /proc, system calls and the
 * environment. The directory functions go through env_var, so they share its rule for unusable
 * values.
 */
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/os.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace velkar::os {

bool is_windows() { return false; }

std::optional<std::string> native_command_line() { return std::nullopt; }

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<std::string> env_var(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  // A value that is not valid UTF-8 is treated as unset, so callers get only valid text.
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Root, or CAP_NET_ADMIN in the effective set: either may create the TUN device and routes.
bool is_elevated() {
  if (geteuid() == 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the call fills two 32-bit sets. CAP_NET_ADMIN is 12, so the test reads bit 12 of
  // the first.
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

std::optional<std::string> current_user_id() { return std::to_string(getuid()); }

float working_set_mib() {
  std::ifstream statm("/proc/self/statm");
  unsigned long size = 0, resident = 0;
  // The first two fields are total and resident size in pages: 2560 resident pages of 4096 bytes
  // give 10 MiB.
  if (!(statm >> size >> resident)) return 0.0f;
  double bytes = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
  return static_cast<float>(bytes / 1048576.0);
}

}  // namespace velkar::os

namespace velkar::os {

// An empty value counts as unset: joining the log path to it would give a path
// relative to the current directory.
std::optional<std::filesystem::path> user_profile_dir() {
  auto dir = env_var("USERPROFILE");
  if (!dir || dir->empty()) dir = env_var("HOME");
  if (!dir || dir->empty()) return std::nullopt;
  return std::filesystem::path(*dir);
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
  if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return std::filesystem::path(*xdg);
  if (auto home = env_var("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".config";
  return std::unexpected(std::string("HOME not set"));
}

}  // namespace velkar::os

namespace velkar::os {

void leave_after_window(int status) {
  // Must come first: _Exit flushes no streams and runs no static destructors or atexit handlers.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace velkar::os
