/*
 * Turns the words of a test command line into the window's test options, using a decimal reader
 * that gives no value for bad input instead of a partial number.
 */
#include "app/window_test_options.hpp"

#include <limits>

#include "app/command_line.hpp"
#include "util/paths.hpp"

namespace velkar {
namespace {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, because unsigned arithmetic would wrap silently: after
    // 1844674407370955161 a digit 5 still fits, while a 6 gives no value.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

WindowTestOptions gui_smoke_options(const std::vector<std::string>& words) {
  WindowTestOptions options;
  options.timed_close = true;
  // A second word that is not a number, such as an option name, falls back to the default time.
  if (words.size() >= 2) options.run_time_ms = parse_u64(words[1]).value_or(kDefaultRunTimeMs);
  if (auto shot = find_option_value(words, "--shot")) options.picture_path = path_from_utf8(*shot);
  if (auto tab = find_option_value(words, "--tab")) options.start_tab = *tab;
  options.start_signed_out = has_word(words, "--auth");
  options.pack_to_order = find_option_value(words, "--qr-pack");
  return options;
}

}  // namespace velkar
