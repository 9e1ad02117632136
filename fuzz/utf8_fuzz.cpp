// libFuzzer target: the one UTF-8 decoder on arbitrary bytes. Every reader of
// outside text (HTTP bodies, Player.log lines, settings) goes through it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/log_line_parser.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string repaired = velkar::repair_utf8(in);
  // The repair always gives valid text, changes valid text not at all, and the
  // log reader repairs exactly the same way.
  if (!velkar::is_valid_utf8(repaired)) __builtin_trap();
  if (velkar::is_valid_utf8(in) != (repaired == in)) __builtin_trap();
  if (velkar::decode_log_line(in) != repaired) __builtin_trap();
  // The steps cover the input exactly, each one to four bytes long.
  std::size_t at = 0;
  while (at < in.size()) {
    const velkar::Utf8Unit unit = velkar::decode_utf8_at(in, at);
    if (unit.length == 0 || unit.length > 4 || (unit.value && *unit.value > 0x10FFFF)) __builtin_trap();
    at += unit.length;
  }
  if (at != in.size()) __builtin_trap();
  const std::string_view trimmed = velkar::trim_unicode_space(in);
  if (!trimmed.empty() && (trimmed.data() < in.data() || trimmed.data() + trimmed.size() > in.data() + in.size())) {
    __builtin_trap();
  }
  return 0;
}
