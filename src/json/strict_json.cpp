/*
 * Runs nlohmann's event parser over the text and assembles the document from its callbacks. The
 * builder keeps the chain of open containers in stack_ and the name awaiting a value in
 * pending_key_. A callback that returns false ends the parse, and error_ carries the reason out to
 * the parse functions, which turn it into the unexpected result.
 */
#include "json/strict_json.hpp"

#include <vector>

namespace velkar {
namespace {

// Builds the document like nlohmann's own DOM parser, but refuses a key that
// the enclosing object already holds (nlohmann would keep the last one).
class StrictDomBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit StrictDomBuilder(Json& root) : root_(root) {}

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool v) override { return add(Json(v)); }
  bool number_integer(number_integer_t v) override { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(Json(v)); }
  bool string(string_t& v) override { return add(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Json& obj = *stack_.back();
    // Only the innermost open object is checked, so {"a":{"a":1}} passes while {"a":1,"a":2} stops
    // at the second key, before its value is read.
    if (obj.contains(k)) return fail("duplicate key `" + k + "`");
    pending_key_ = k;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Stores the value in the innermost open container, or as the root when none is open, and
  // returns its final address. An array may move its elements when it grows, but it grows only
  // after its child containers have closed, so no pointer left on stack_ goes stale.
  Json* insert(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // The name is used up here, at the start of a nested object, so inner keys may then overwrite
    // pending_key_.
    return &(parent[pending_key_] = std::move(value));
  }
  bool add(Json value) {
    insert(std::move(value));
    return true;
  }
  bool open(Json value) {
    // The container goes into its parent while still empty and is filled in place.
    stack_.push_back(insert(std::move(value)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::string error_;

};

}  // namespace

std::expected<Json, std::string> parse_strict_json(std::string_view text) {
  Json root;
  StrictDomBuilder builder(root);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    if (builder.error().empty()) return std::unexpected(std::string("invalid JSON"));
    return std::unexpected(builder.error());
  }
  return root;
}

std::expected<Json, std::string> parse_strict_json_object(std::string_view text) {
  auto doc = parse_strict_json(text);
  if (!doc) return doc;
  // A parse error was passed on unchanged above; this message is for valid JSON of another kind,
  // such as [1].
  if (!doc->is_object()) return std::unexpected(std::string("expected a JSON object"));
  return doc;
}

}  // namespace velkar
