/*
 * Sorts command words into positional words, options with values and flags, and turns number texts
 * into checked integers. The caller says which option names exist; numbers are parsed later, from
 * the values it picks out. Failures come back as text for the caller to print.
 */
#include "cli/command_args.hpp"

#include <charconv>
#include <cmath>

namespace velkar::backend {

std::optional<std::string> ParsedArgs::value(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::expected<ParsedArgs, std::string> parse_args(const std::vector<std::string>& words,
                                                  const std::set<std::string>& value_options,
                                                  const std::set<std::string>& flag_options) {
  ParsedArgs out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!w.starts_with("--")) {
      out.positional.push_back(w);
    } else if (value_options.contains(w)) {
      if (i + 1 >= words.size()) return std::unexpected(w + " needs a value");
      // Takes the next word as it stands, even one starting with "--". A repeated option keeps its
      // last value.
      out.values[w] = words[++i];
    } else if (flag_options.contains(w)) {
      out.flags.insert(w);
    } else {
      return std::unexpected("unknown option " + w);
    }
  }
  return out;
}

std::expected<std::int64_t, std::string> parse_integer(const std::string& text, std::int64_t min, std::int64_t max,
                                                       const std::string& what) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so "12x" is caught by the end check and
  // an overflow by ec.
  if (ec != std::errc() || p != text.data() + text.size() || v < min || v > max) {
    return std::unexpected(what + " must be a whole number from " + std::to_string(min) + " to " +
                           std::to_string(max));
  }
  return v;
}

std::expected<std::int64_t, std::string> parse_hours_as_secs(const std::string& text, const std::string& what) {
  double hours = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), hours);
  // from_chars accepts "nan", which would slip past both range comparisons.
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(hours) || hours < 0 || hours > 1e6) {
    return std::unexpected(what + " must be a number of hours from 0 to 1000000");
  }
  // Rounds to the nearest second: "0.0002" is 0.72 seconds and gives 1.
  return static_cast<std::int64_t>(std::llround(hours * 3600.0));
}

}  // namespace velkar::backend
