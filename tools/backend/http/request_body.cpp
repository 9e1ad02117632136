/*
 * Reads a request body with the strict parser and, only when that refuses, parses the text a
 * second time to explain why. The second pass feeds FailurePlace, which records the error position
 * and whether the outermost value is an object; where_it_failed turns those two facts into the
 * message.
 */
#include "http/request_body.hpp"

#include <optional>
#include <string>

namespace velkar::backend {
namespace {

// Walks the text once more to learn the byte where it stops being JSON and
// whether it opens with an object; it keeps none of the values it passes.
class FailurePlace final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    // Only the outermost value counts: in [{}] the array has already set first_seen_, so the inner
    // object does not make the body an object.
    if (!first_seen_) object_ = true;
    return value();
  }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return value(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    // Only the position is kept, since the parser's own message can quote the body.
    error_byte_ = position;
    return false;
  }

  std::optional<std::size_t> error_byte() const { return error_byte_; }
  bool is_object() const { return object_; }

 private:
  // Shared by the value events; returning true lets the parse go on.
  bool value() {
    first_seen_ = true;
    return true;
  }
  bool first_seen_ = false;
  bool object_ = false;
  std::optional<std::size_t> error_byte_;
};

std::string where_it_failed(std::string_view body) {
  FailurePlace place;
  Json::sax_parse(body.begin(), body.end(), &place, nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (place.error_byte()) return "not valid JSON at byte " + std::to_string(*place.error_byte());
  if (!place.is_object()) return "not a JSON object";
  // Reached by elimination: {"a":1,"a":2} is valid JSON and an object, so the repeated key is what
  // remains. A new reason for refusal in the strict parser would need its own case before this.
  return "a key appears twice in one object";
}

}  // namespace

std::expected<Json, ApiFailure> read_body_object(std::string_view body) {
  auto doc = parse_strict_json_object(body);
  if (!doc) return fail(400, "invalid_json", "request body must be one JSON object: " + where_it_failed(body));
  return *doc;
}

}  // namespace velkar::backend
