/*
 * Every typed read takes two steps: find looks the key up in the borrowed object, then a convert
 * specialisation checks the JSON type before it takes the value. Both report through fail, which
 * fills error_. Once error_ is set, find answers nullptr without looking, so a caller can read a
 * whole record in a row and test failed() once at the end.
 */
#include "json/json_reader.hpp"

#include <limits>

namespace velkar {
namespace {

// Appended piece by piece: GCC 12 at -O3 takes "`" + std::string(key) for an
// overlapping copy of 2^63 bytes (a false -Wrestrict from its inlined memcpy).
std::string quoted(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 2);
  out.push_back('`');
  out.append(key);
  out.push_back('`');
  return out;
}

// Bounds as long double let signed and unsigned fields share one comparison; comparing int64 with
// uint64 directly would turn a negative number into a huge one.
template <class I>
constexpr long double lowest() {
  return static_cast<long double>(std::numeric_limits<I>::min());
}
template <class I>
constexpr long double highest() {
  return static_cast<long double>(std::numeric_limits<I>::max());
}

}  // namespace

void JsonReader::fail(std::string message) {
  // A caller's own message is dropped too if a read has already failed.
  if (!error_) error_ = std::move(message);
}

const Json* JsonReader::find(std::string_view key, bool required) {
  if (error_) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end()) {
    // For an absent optional key nullptr comes back with no error set, so nullptr alone does not
    // mean failure.
    if (required) fail("missing key " + quoted(key));
    return nullptr;
  }
  // This holds for optional keys as well: {"port": null} is an error, not the fallback.
  if (it->is_null()) {
    fail("key " + quoted(key) + ": null is not allowed");
    return nullptr;
  }
  // Points into the caller's document, so it is good only while that document lives unchanged.
  return &*it;
}

const Json* JsonReader::object(std::string_view key, bool required) {
  const Json* v = find(key, required);
  if (v && !v->is_object()) {
    fail("key " + quoted(key) + ": expected an object");
    return nullptr;
  }
  return v;
}

const Json* JsonReader::array(std::string_view key, bool required) {
  const Json* v = find(key, required);
  if (v && !v->is_array()) {
    fail("key " + quoted(key) + ": expected an array");
    return nullptr;
  }
  return v;
}

bool JsonReader::integer_in_range(std::string_view key, const Json& v, long double lo, long double hi) {
  // Fractions and exponents arrive as floats; those are refused outright.
  if (!v.is_number_integer()) {
    fail("key " + quoted(key) + ": expected an integer");
    return false;
  }
  // The value is read in the signedness it was stored with; 18446744073709551615 read as int64
  // would come out as -1. For a uint16 field, 65536 is above hi (65535) and -1 is below lo (0), so
  // both are refused.
  long double x = v.is_number_unsigned() ? static_cast<long double>(v.get<std::uint64_t>())
                                         : static_cast<long double>(v.get<std::int64_t>());
  if (x < lo || x > hi) {
    fail("key " + quoted(key) + ": integer out of range");
    return false;
  }
  return true;
}

template <>
std::string JsonReader::convert<std::string>(std::string_view key, const Json& v) {
  if (!v.is_string()) {
    fail("key " + quoted(key) + ": expected a string");
    return {};
  }
  return v.get<std::string>();
}

template <>
bool JsonReader::convert<bool>(std::string_view key, const Json& v) {
  if (!v.is_boolean()) {
    fail("key " + quoted(key) + ": expected a boolean");
    return false;
  }
  return v.get<bool>();
}

template <>
double JsonReader::convert<double>(std::string_view key, const Json& v) {
  // Integers pass here too, so 5 is accepted and read as 5.0.
  if (!v.is_number()) {
    fail("key " + quoted(key) + ": expected a number");
    return 0;
  }
  return v.get<double>();
}

template <>
float JsonReader::convert<float>(std::string_view key, const Json& v) {
  return static_cast<float>(convert<double>(key, v));
}

#define VELKAR_INTEGER_CONVERT(T)                                             \
  template <>                                                                 \
  T JsonReader::convert<T>(std::string_view key, const Json& v) {             \
    if (!integer_in_range(key, v, lowest<T>(), highest<T>())) return T{};     \
    return v.is_number_unsigned() ? static_cast<T>(v.get<std::uint64_t>())    \
                                  : static_cast<T>(v.get<std::int64_t>());    \
  }
// The general convert template has no body, so a new field type needs a definition here and a
// declaration in the header's list.
VELKAR_INTEGER_CONVERT(std::int32_t)
VELKAR_INTEGER_CONVERT(std::int64_t)
VELKAR_INTEGER_CONVERT(std::uint8_t)
VELKAR_INTEGER_CONVERT(std::uint16_t)
VELKAR_INTEGER_CONVERT(std::uint32_t)
VELKAR_INTEGER_CONVERT(std::uint64_t)
#undef VELKAR_INTEGER_CONVERT

template <>
std::vector<std::string> JsonReader::convert<std::vector<std::string>>(std::string_view key, const Json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) {
    fail("key " + quoted(key) + ": expected an array of strings");
    return out;
  }
  for (const Json& item : v) {
    if (!item.is_string()) {
      fail("key " + quoted(key) + ": expected an array of strings");
      // Strings already collected are discarded: ["a", 1] gives an empty list plus the error.
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace velkar
