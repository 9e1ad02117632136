#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkar {

// Trims Unicode-agnostic ASCII white space (blank, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view text);

// Dotted-decimal IPv4: four numbers 0..255, no leading zeros, no blanks, at most
// 15 characters. Host byte order (a.b.c.d -> a<<24|b<<16|c<<8|d).
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string format_ipv4(std::uint32_t address);

// Unsigned decimal with an optional leading '+' and nothing else, at most max.
std::optional<std::uint32_t> parse_unsigned(std::string_view text, std::uint32_t max);

bool is_valid_utf8(std::string_view text);

}  // namespace velkar
