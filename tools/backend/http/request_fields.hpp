#pragma once
// Reading request bodies: a wrong type or a missing required key is a 400
// "invalid_request" naming the key.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/api_failure.hpp"

namespace velkar::backend {

// Absent keys give an empty text unless required.
std::expected<std::string, ApiFailure> text_field(const Json& body, std::string_view key, bool required);
std::expected<std::uint64_t, ApiFailure> counter_field(const Json& body, std::string_view key);

}  // namespace velkar::backend
