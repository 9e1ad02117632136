/*
 * Gathers what the modes share at start-up: the executable's directory first, because the profile,
 * the settings and both file searches start from it. The searches take the existence test as a
 * parameter, so they can run without a real disk.
 */
#include "app/launch_context.hpp"

#include "platform/os.hpp"

namespace velkar {
namespace fs = std::filesystem;

fs::path choose_wintun_path(const fs::path& exe_dir, const PathExists& exists) {
  // Order is priority: a DLL beside the executable wins over one in assets. The third entry is
  // relative to the working directory, not to exe_dir.
  const fs::path candidates[] = {
      exe_dir / "wintun.dll",
      exe_dir / "assets" / "wintun.dll",
      fs::path("assets") / "wintun.dll",
      exe_dir / ".." / ".." / "assets" / "wintun.dll",
  };
  for (const auto& path : candidates) {
    if (exists(path)) return path;
  }
  // Nothing was found, yet a path still comes back, so callers must not read the result as proof
  // that the file exists.
  return exe_dir / "assets" / "wintun.dll";
}

std::optional<fs::path> choose_default_wg_config(const fs::path& exe_dir, const PathExists& exists) {
  // All velkar names come before the tkz names, so a velkar file in the working directory beats a
  // tkz file beside the executable.
  const fs::path candidates[] = {
      exe_dir / "velkar-poc-eu.conf",
      exe_dir / "config" / "velkar-poc-eu.conf",
      fs::path("velkar-poc-eu.conf"),
      exe_dir / "tkz-poc-eu.conf",
      exe_dir / "config" / "tkz-poc-eu.conf",
      fs::path("tkz-poc-eu.conf"),
      fs::path("..") / "poc" / "tkz-poc-eu.conf",
      exe_dir / ".." / ".." / ".." / "poc" / "tkz-poc-eu.conf",
  };
  for (const auto& path : candidates) {
    if (exists(path)) return path;
  }
  return std::nullopt;
}

LaunchContext build_launch_context() {
  LaunchContext ctx;
  auto exe = os::executable_path();
  ctx.exe_dir = exe && exe->has_parent_path() ? exe->parent_path() : fs::path(".");
  ctx.profile = load_game_profile(ctx.exe_dir);
  auto loaded = load_client_config(ctx.exe_dir);
  ctx.settings = std::move(loaded.config);
  ctx.settings_source = std::move(loaded.source);
  ctx.wintun_path = choose_wintun_path(ctx.exe_dir, os::path_exists);
  ctx.default_wg_config = choose_default_wg_config(ctx.exe_dir, os::path_exists);
  return ctx;
}

}  // namespace velkar
