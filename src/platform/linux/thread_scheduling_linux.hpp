#pragma once
// The machine's CPU times from /proc/stat, parsed apart from the reading so that
// the format's cases can be tried without the file.
#include <optional>
#include <string_view>

#include "tunnel/scheduling_port.hpp"

namespace velkar::os {

// From the aggregate "cpu" line at the start of /proc/stat: busy is user, nice,
// system, irq, softirq and steal; idle is idle and iowait. Absent when the text
// does not start with that line or a field is not a number.
std::optional<CpuTimes> parse_proc_stat_cpu(std::string_view text);

}  // namespace velkar::os
