/*
 * Declares the process id as a 32-bit number, without OS headers.
 */
#pragma once
#include <cstdint>

namespace velkar::os {

std::uint32_t current_process_id();

}  // namespace velkar::os
