#pragma once
// Outside text (backend replies, the game's log) made safe to show: on the
// console it must not start, end or forge a line nor reach the terminal as
// control codes; in the window it must not draw as boxes or break a layout.
// Ordinary text passes unchanged.
#include <cstddef>
#include <string>
#include <string_view>

namespace velkar {

// Error bodies and other long texts are cut to this many characters on the
// console: enough for any message a backend means a person to read, and one
// terminal screen at most.
inline constexpr std::size_t kConsoleTextChars = 512;
// Appended where a text was cut.
inline constexpr std::string_view kCutMark = "…[cut]";

// True for the code points that move the cursor or drive a terminal: C0
// controls, DEL, C1 controls, and the Unicode line and paragraph separators.
bool is_control_code_point(char32_t c);

// Controls become escapes: \n \r \t, \xHH for other C0 controls and DEL,
// \u{HHHH} for C1 controls and the separators; ill-formed bytes become \xHH.
// Everything else, backslashes included, stays as it is.
std::string escape_controls(std::string_view text);

// The first max_chars code points; a longer text is cut there and gets kCutMark.
std::string cut_to_chars(std::string_view text, std::size_t max_chars);

// One field of a console line: cut, then escaped.
std::string console_field(std::string_view text, std::size_t max_chars = kConsoleTextChars);

// What the window draws of a text: every control code point and ill-formed
// byte becomes a blank, and a text longer than kWindowTextChars is cut.
inline constexpr std::size_t kWindowTextChars = 512;
std::string window_text(std::string_view text);

}  // namespace velkar
