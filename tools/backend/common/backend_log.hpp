#pragma once
// One line per event on standard error, with a UTC time stamp. Callers pass no
// secrets: no passwords, tokens or request bodies.
#include <string>
#include <string_view>

namespace velkar::backend {

// Writes the text escaped, so that whatever a client managed to put into it
// (a request path, a relay's error text) stays on one printable line.
void log_line(std::string_view text);

// Control characters (C0, DEL, C1), the line and paragraph separators and
// bytes that are not UTF-8 become \xNN or \uNNNN; a backslash becomes \\ so an
// escape in the log always means the service wrote it.
std::string escape_for_log(std::string_view text);

}  // namespace velkar::backend
