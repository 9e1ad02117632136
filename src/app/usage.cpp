/*
 * Assembles the usage text from a fixed table, one row per way of starting the program; the caller
 * says which form of the program name to show.
 */
#include "app/usage.hpp"

#include <string_view>

namespace velkar {
namespace {

struct UsageLine {
  std::string_view arguments;  // after the program name
  std::string_view gap;
  std::string_view description;
};

// Each gap is literal padding, so a longer or shorter argument text needs its gap changed by as
// much to keep that row's column.
constexpr UsageLine kLines[] = {
    {"", "                                 ", "Launch Dark-Red Native Windows GUI"},
    {" --check", "                         ", "Verify profile, wintun.dll, Player.log, RAM & ping"},
    {" --api-check [--region eu|us]", "    ", "Verify Backend API, balance & Auto-Best-Node ranking"},
    {" --simulate-session [--region eu]", " ", "E2E Backend+Relay session test (no Admin needed)"},
    {" --watch-log", "                     ", "Tail ROB RUN Player.log live (read-only)"},
    {" --connect [wg.conf] [--region eu|us]", "  ", "Run split-tunnel in CLI mode (Admin)"},
    {" --gui-smoke [ms]", "                ", "Launch GUI and auto-exit after N ms (RAM test)"},
};

}  // namespace

std::string usage_text(bool windows_names) {
  std::string text = "Velkar Client (v0.4.0 - WireGuard + Split Tunnel + Auto-Best-Node + PromptPay)\nUsage:\n";
  // "velkar-client" is four characters shorter than "velkar-client.exe".
  std::string_view program = windows_names ? "velkar-client.exe" : "velkar-client";
  // Added after the gap, so a row's description starts in the same column under either name: 17
  // characters, or 13 plus these 4.
  std::string_view extra = windows_names ? "" : "    ";
  for (const auto& line : kLines) {
    text.append(program).append(line.arguments).append(line.gap).append(extra).append(line.description);
    // The last row gets a line feed too, so the text can be written out as it is.
    text.push_back('\n');
  }
  return text;
}

}  // namespace velkar
