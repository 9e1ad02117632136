// The console form of a ranked node.
#include <fmt/format.h>

#include "latency/ranking.hpp"
#include "util/display_text.hpp"

namespace velkar {

std::string format_float_shortest(float value) {
  std::string text = fmt::format("{}", value);
  // fmt prints 23.0 as "23", which gets ".0" here. Text with a point or an exponent stays as it
  // is, and the letters n and a do the same for "nan" and "inf".
  if (text.find_first_of(".eEna") == std::string::npos) text += ".0";
  return text;
}

std::string format_optional_ms(const std::optional<float>& value) {
  return value ? "Some(" + format_float_shortest(*value) + ")" : "None";
}

std::string format_rank_line(std::size_t rank, const NodeRank& entry) {
  // The score is rounded to one decimal, while the measured time keeps its shortest exact form.
  return fmt::format("  Rank #{}: {} ({}) local_rtt={}ms est_game={}ms score={:.1f}ms", rank,
                     console_field(entry.node.id), console_field(entry.node.name),
                     format_optional_ms(entry.local_rtt_ms), entry.node.estimated_game_ms, entry.score);
}

}  // namespace velkar
