/*
 * Writes time-stamped lines to standard error after making their text printable. log_line passes
 * its text through escape_for_log, which walks it one decoded UTF-8 unit at a time and copies only
 * units that need no escape.
 */
#include "common/backend_log.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "util/utf8.hpp"

namespace velkar::backend {
namespace {

bool needs_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

void append_bytes_escaped(std::string& out, std::string_view bytes) {
  for (unsigned char b : bytes) out += fmt::format("\\x{:02x}", b);
}

}  // namespace

std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    Utf8Unit unit = decode_utf8_at(text, at);
    std::string_view bytes = text.substr(at, unit.length);
    at += unit.length;
    if (!unit.value) {
      append_bytes_escaped(out, bytes);
    } else if (*unit.value == '\\') {
      out += "\\\\";
    } else if (*unit.value < 0x80 && needs_escape(*unit.value)) {
      append_bytes_escaped(out, bytes);
    } else if (needs_escape(*unit.value)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(*unit.value));
    } else {
      out += bytes;
    }
  }
  return out;
}

void log_line(std::string_view text) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%SZ} {}\n", now, escape_for_log(text));
  // One call for the whole line, as stdio locks the stream per call and lines from several threads
  // then stay whole.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velkar::backend
