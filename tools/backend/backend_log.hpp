#pragma once
// One line per event on standard error, with a UTC time stamp. Callers pass no
// secrets: no passwords, tokens or request bodies.
#include <string_view>

namespace velkar::backend {

void log_line(std::string_view text);

}  // namespace velkar::backend
