/*
 * Reports the Win32 id of the calling process as a 32-bit integer.
 */
#include "platform/process_id.hpp"

#include <windows.h>

namespace velkar::os {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

}  // namespace velkar::os
