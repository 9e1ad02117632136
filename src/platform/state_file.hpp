#pragma once
// State that must outlive the process however it ends (a crash, a kill, a power
// loss) so that the next start can put right what it left behind: one small
// file, owned by one running instance at a time, replaced whole and durably.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velkar::os {

// The program's own folder for such state: %APPDATA%\Velkar (Linux:
// $XDG_STATE_HOME/Velkar, else the settings' folder, $XDG_CONFIG_HOME/Velkar or
// $HOME/.config/Velkar), and the error text when it is unknown.
std::expected<std::filesystem::path, std::string> state_dir();

class OwnedStateFile {
 public:
  struct ClaimFailure {
    bool held_elsewhere = false;  // another running instance owns the file
    std::string text;
  };

  // Creates the missing folders and takes the file's lock (a "<name>.lock" beside
  // it), which the system drops when the process ends, however it ends.
  static std::expected<OwnedStateFile, ClaimFailure> claim(const std::filesystem::path& file);

  OwnedStateFile(OwnedStateFile&& other) noexcept
      : path_(std::move(other.path_)), lock_(std::exchange(other.lock_, kClosed)) {}
  OwnedStateFile& operator=(OwnedStateFile&& other) noexcept {
    if (this != &other) {
      release();
      path_ = std::move(other.path_);
      lock_ = std::exchange(other.lock_, kClosed);
    }
    return *this;
  }
  OwnedStateFile(const OwnedStateFile&) = delete;
  OwnedStateFile& operator=(const OwnedStateFile&) = delete;
  ~OwnedStateFile() { release(); }

  const std::filesystem::path& path() const { return path_; }
  // The content; absent when there is no file.
  std::expected<std::optional<std::string>, std::string> read() const;
  // A new file written and flushed to the disk, then renamed over the old one:
  // after a power loss the file holds the old content or the new, never a mix.
  std::expected<void, std::string> replace(std::string_view text);
  std::expected<void, std::string> remove();

 private:
  // A file descriptor or a HANDLE; -1 is invalid for both.
  static constexpr std::intptr_t kClosed = -1;
  OwnedStateFile(std::filesystem::path path, std::intptr_t lock) : path_(std::move(path)), lock_(lock) {}
  void release() noexcept;

  std::filesystem::path path_;
  std::intptr_t lock_ = kClosed;
};

// Larger content is read as damaged: the file only ever holds a few lines.
inline constexpr std::uintmax_t kStateFileLimit = 1 << 20;

}  // namespace velkar::os
