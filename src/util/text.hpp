#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkar {

// Trims Unicode-agnostic ASCII white space (blank, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view text);

// Only A-Z change; every other byte stays as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Unsigned decimal with an optional leading '+' and nothing else, at most max.
std::optional<std::uint32_t> parse_unsigned(std::string_view text, std::uint32_t max);

}  // namespace velkar
