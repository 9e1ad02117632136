#pragma once
// Reading one line of the game's Player.log.
#include <optional>
#include <string>
#include <string_view>

#include "game/log_event.hpp"

namespace velkar {

std::optional<LogEvent> parse_log_line(std::string_view line);

// A log line as the parser sees it. The game writes UTF-8, but one damaged byte
// must not stall a reader at that line for ever, so invalid sequences become
// U+FFFD and the line is parsed and counted like any other.
std::string decode_log_line(std::string_view raw);

}  // namespace velkar
