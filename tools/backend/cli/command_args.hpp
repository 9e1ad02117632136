#pragma once
// Command-line words split into positional words, "--name value" options and
// "--name" flags; anything else starting with "--" is an error.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkar::backend {

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;

  std::optional<std::string> value(const std::string& name) const;
};

std::expected<ParsedArgs, std::string> parse_args(const std::vector<std::string>& words,
                                                  const std::set<std::string>& value_options,
                                                  const std::set<std::string>& flag_options);

std::expected<std::int64_t, std::string> parse_integer(const std::string& text, std::int64_t min, std::int64_t max,
                                                       const std::string& what);
// Non-negative hours, fractions allowed; returned as whole seconds.
std::expected<std::int64_t, std::string> parse_hours_as_secs(const std::string& text, const std::string& what);

}  // namespace velkar::backend
