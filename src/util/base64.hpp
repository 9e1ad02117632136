#pragma once
// Base64 with the standard alphabet and canonical "=" padding (RFC 4648).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkar {

std::string base64_encode(std::span<const std::uint8_t> data);

// Strict decoding: whole four-character groups, exactly the padding the data
// needs, zero unused bits. Errors: "Invalid symbol {}, offset {}.",
// "Invalid input length: {}", "Invalid last symbol {}, offset {}.", "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace velkar
