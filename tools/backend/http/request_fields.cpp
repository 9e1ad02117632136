/*
 * Reads single typed fields from a parsed body, turning a missing or mistyped key into a 400 that
 * names the key but not its value.
 */
#include "http/request_fields.hpp"

namespace velkar::backend {

// An optional key that is absent gives an empty string, the same as one sent empty; null is
// refused as not a string.
std::expected<std::string, ApiFailure> text_field(const Json& body, std::string_view key, bool required) {
  auto it = body.find(key);
  if (it == body.end()) {
    if (required) return fail(400, "invalid_request", "missing key " + std::string(key));
    return std::string();
  }
  if (!it->is_string()) return fail(400, "invalid_request", "key " + std::string(key) + " must be a string");
  return it->get<std::string>();
}

std::expected<std::uint64_t, ApiFailure> counter_field(const Json& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end()) return fail(400, "invalid_request", "missing key " + std::string(key));
  // Counters are stored as signed 64-bit values, so the top half of the range is refused.
  if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    std::uint64_t v = it->is_number_unsigned() ? it->get<std::uint64_t>() : std::uint64_t(it->get<std::int64_t>());
    // 9223372036854775807 passes; one more falls through to the refusal below.
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) return v;
  }
  return fail(400, "invalid_request", "key " + std::string(key) + " must be a non-negative integer");
}

}  // namespace velkar::backend
