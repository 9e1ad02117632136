#pragma once
// Typed, strict access to the fields of one JSON object.
//
//   JsonReader r(obj);
//   rec.name = r.required<std::string>("name");
//   rec.port = r.optional<std::uint16_t>("port", 443);
//   if (r.failed()) return std::unexpected(r.error());
//
// Reading stops at the first problem (later calls return defaults); the error
// names the key. Types are exact: a string is not a number, an integer field
// takes no fraction, exponent, sign for unsigned or value beyond its range, and
// null is never accepted. Unknown keys are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict_json.hpp"

namespace velkar {

class JsonReader {
 public:
  explicit JsonReader(const Json& object) : object_(object) {}

  template <class T>
  T required(std::string_view key) {
    const Json* v = find(key, true);
    return v ? convert<T>(key, *v) : T{};
  }

  template <class T>
  T optional(std::string_view key, T fallback) {
    const Json* v = find(key, false);
    return v ? convert<T>(key, *v) : fallback;
  }

  // Nested object or array of objects; nullptr when absent (optional) or on error.
  const Json* object(std::string_view key, bool required = true);
  const Json* array(std::string_view key, bool required = true);

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }
  // Lets the caller report a rule of its own (a value out of its allowed set).
  void fail(std::string message);

 private:
  const Json* find(std::string_view key, bool required);
  template <class T>
  T convert(std::string_view key, const Json& v);
  bool integer_in_range(std::string_view key, const Json& v, long double lo, long double hi);

  const Json& object_;
  std::optional<std::string> error_;
};

#define VELKAR_JSON_READER_TYPE(T) \
  template <>                       \
  T JsonReader::convert<T>(std::string_view key, const Json& v);
VELKAR_JSON_READER_TYPE(std::string)
VELKAR_JSON_READER_TYPE(bool)
VELKAR_JSON_READER_TYPE(double)
VELKAR_JSON_READER_TYPE(float)
VELKAR_JSON_READER_TYPE(std::int32_t)
VELKAR_JSON_READER_TYPE(std::int64_t)
VELKAR_JSON_READER_TYPE(std::uint8_t)
VELKAR_JSON_READER_TYPE(std::uint16_t)
VELKAR_JSON_READER_TYPE(std::uint32_t)
VELKAR_JSON_READER_TYPE(std::uint64_t)
VELKAR_JSON_READER_TYPE(std::vector<std::string>)
#undef VELKAR_JSON_READER_TYPE

}  // namespace velkar
