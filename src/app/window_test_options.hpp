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

enum class StartPage : std::uint8_t { Main = 0, Nodes = 1, Topup = 2, Settings = 3 };

struct WindowTestOptions {
  bool timed_close = false;
  std::uint64_t run_time_ms = 2500;
  std::optional<std::filesystem::path> picture_path;  // "--shot"
  StartPage start_page = StartPage::Main;             // "--tab"
  bool start_signed_out = false;                      // "--auth"
  std::optional<std::string> pack_to_order;           // "--qr-pack"
  bool operator==(const WindowTestOptions&) const = default;
};

inline constexpr std::uint64_t kDefaultRunTimeMs = 2500;

// "nodes", "topup", "settings" after ASCII lower-casing; anything else is the main page.
StartPage start_page_from(std::string_view tab);

// The options of a "--gui-smoke" command line (its first word is the mode word);
// the run time is the second word as an unsigned decimal ("+" allowed), else 2500.
WindowTestOptions gui_smoke_options(const std::vector<std::string>& words);

}  // namespace velkar
