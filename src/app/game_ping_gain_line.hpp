#pragma once
// The line --connect ends with: what the relay saved against the direct route,
// in the game's own pings to the same server, or why there is no figure.
#include <string>

#include "game/game_ping_record.hpp"

namespace velkar {

// "Relay vs direct: 23 ms faster (median game ping to 192.0.2.10: 41 ms relay /
//  64 ms direct, 35 / 40 pings; jitter 2.1 ms lower)"
std::string format_game_ping_gain_line(const GainResult& result);

}  // namespace velkar
