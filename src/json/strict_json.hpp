#pragma once
// Strict JSON reading shared by the profile, the settings and the API records:
// one document, a repeated key in any object is an error naming the key,
// only white space after the value. Typed field access lives in JsonReader.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velkar {

using Json = nlohmann::json;

// Parses text as one JSON value; the error text names a repeated key or carries
// the parser's own description with its position.
std::expected<Json, std::string> parse_strict_json(std::string_view text);

// Same, and the value must be an object.
std::expected<Json, std::string> parse_strict_json_object(std::string_view text);

}  // namespace velkar
