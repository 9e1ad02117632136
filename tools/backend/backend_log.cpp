/*
 * Writes each log line to standard error in a single fwrite, stamped with UTC time cut down to
 * whole seconds.
 */
#include "backend_log.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>

namespace velkar::backend {

void log_line(std::string_view text) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%SZ} {}\n", now, text);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velkar::backend
