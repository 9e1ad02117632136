/*
 * Changes process-wide state for the length of a scope. ScopedEnv notes what get_env() reports
 * before its change and sets that again in its destructor; TempDir does likewise with the current
 * directory. Nested objects must end in reverse order of creation, as locals do, or an older state
 * replaces a newer one.
 */
#pragma once
// Test helpers: set or clear an environment variable, and work in a fresh
// temporary directory, restoring everything afterwards.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velkar::test {

inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // Widens the name char by char, so it must be ASCII; only the value is decoded as UTF-8.
  std::wstring wname(name.begin(), name.end());
  if (value) {
    // Length -1 makes the count include the terminating null: abc gives n = 4.
    int n = MultiByteToWideChar(CP_UTF8, 0, value->c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, value->c_str(), -1, wide.data(), n);
    SetEnvironmentVariableW(wname.c_str(), wide.c_str());
  } else {
    SetEnvironmentVariableW(wname.c_str(), nullptr);
  }
#else
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
#endif
}

inline std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(get_env(name_)) {
    set_env(name_, value);
  }
  ~ScopedEnv() { set_env(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Must stay declared before old_, whose initialiser reads name_ after the parameter has been
  // moved from.
  std::string name_;
  std::optional<std::string> old_;
};

// A new empty directory, made the current directory; removed afterwards.
class TempDir {
 public:
  TempDir() : old_cwd_(std::filesystem::current_path()) {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("velkar-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // Leaves the directory before deleting it, since Windows refuses to remove a current
    // directory; the error codes keep the destructor from throwing.
    std::filesystem::current_path(old_cwd_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path old_cwd_;
  std::filesystem::path path_;
};

void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace velkar::test
