#include "text/text_clusters.hpp"

#include "util/utf8.hpp"

namespace velkar::text {
namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;

struct Range {
  char32_t first, last;
};

// Nonspacing and enclosing marks of the scripts a Thai user types, plus the
// spacing marks that still belong to the consonant before them (SARA AM).
constexpr Range kExtending[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x0610, 0x061A},   {0x064B, 0x065F},
    {0x0E31, 0x0E31},   {0x0E33, 0x0E3A},   {0x0E47, 0x0E4E},   {0x0EB1, 0x0EB1},   {0x0EB3, 0x0EBC},
    {0x0EC8, 0x0ECE},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x200C, 0x200C},   {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

}  // namespace

bool extends_cluster(char32_t c) {
  for (const Range& r : kExtending) {
    if (c >= r.first && c <= r.last) return true;
  }
  return c == kZeroWidthJoiner;
}

std::vector<std::size_t> cluster_stops(std::string_view utf8) {
  std::vector<std::size_t> stops{0};
  bool joined = false;  // the previous code point was a joiner: no stop before this one
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Unit unit = decode_utf8_at(utf8, at);
    const bool attaches = unit.value && (joined || extends_cluster(*unit.value)) && at > 0;
    if (at > 0 && !attaches) stops.push_back(at);
    joined = unit.value == kZeroWidthJoiner;
    at += unit.length;
  }
  if (!utf8.empty()) stops.push_back(utf8.size());
  return stops;
}

std::size_t cluster_count(std::string_view utf8) { return cluster_stops(utf8).size() - 1; }

}  // namespace velkar::text
