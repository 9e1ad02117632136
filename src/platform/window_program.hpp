#pragma once
// Linux: the window is a program of its own, so that the console modes (and
// their memory) never load the window's libraries (cairo, HarfBuzz, X11 and
// what they bring). velkar-client execs it for the window and --gui-smoke.
#include <string>
#include <string_view>
#include <vector>

namespace velkar::os {

inline constexpr std::string_view kWindowProgramName = "velkar-client-window";

// Replaces this process by the window program (beside this program, else in
// /usr/libexec/velkar) with the same arguments; returns only on failure, with
// the reason.
std::string exec_window_program(const std::vector<std::string>& words);

}  // namespace velkar::os
