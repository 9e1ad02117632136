#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "game/profile.hpp"
#include "config/settings.hpp"

namespace velkar {

// What start-up prepares for every mode; read-only afterwards.
struct LaunchContext {
  std::filesystem::path exe_dir;
  GameProfile profile;
  ClientConfig settings;
  std::optional<std::filesystem::path> settings_source;
  std::filesystem::path wintun_path;
  std::optional<std::filesystem::path> default_wg_config;
};

using PathExists = std::function<bool(const std::filesystem::path&)>;

// The first existing candidate of each list, in the documented order.
std::filesystem::path choose_wintun_path(const std::filesystem::path& exe_dir, const PathExists& exists);
std::optional<std::filesystem::path> choose_default_wg_config(const std::filesystem::path& exe_dir,
                                                              const PathExists& exists);

// exe_dir from the running executable ("." when unknown), then profile, settings
// and the two file searches.
LaunchContext build_launch_context();

}  // namespace velkar
