#pragma once
// The window's test options: all off for the normal window, set from the
// command line by "--gui-smoke".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkar {

struct WindowTestOptions {
  bool timed_close = false;
  std::uint64_t run_time_ms = 2500;
  std::optional<std::filesystem::path> picture_path;  // "--shot"
  std::string start_tab;  // "--tab": a page's test-hook name; the window reads it
  bool start_signed_out = false;                      // "--auth"
  std::optional<std::string> pack_to_order;           // "--qr-pack"
  bool operator==(const WindowTestOptions&) const = default;
};

inline constexpr std::uint64_t kDefaultRunTimeMs = 2500;

// The options of a "--gui-smoke" command line (its first word is the mode word);
// the run time is the second word as an unsigned decimal ("+" allowed), else 2500.
WindowTestOptions gui_smoke_options(const std::vector<std::string>& words);

}  // namespace velkar
