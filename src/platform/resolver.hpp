#pragma once
// Host-name resolution through the system resolver (getaddrinfo).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velkar::os {

// The first IPv4 address (host byte order) the resolver gives for the host, absent
// when it gives only other families; the system's error description on failure.
// Accepts host names and address literals.
std::expected<std::optional<std::uint32_t>, std::string> resolve_first_ipv4(std::string_view host);

}  // namespace velkar::os
