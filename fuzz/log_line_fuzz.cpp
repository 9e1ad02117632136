// libFuzzer target: one Player.log line, raw bytes as the follower reads them,
// through the decoder and the parser, and a found event through the formatter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game/log_event.hpp"
#include "game/log_line_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto event = velkar::parse_log_line(velkar::decode_log_line(raw));
  if (event) (void)velkar::format_log_event(*event);
  return 0;
}
