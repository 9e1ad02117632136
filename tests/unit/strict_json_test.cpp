/*
 * Checks that the strict JSON parser refuses duplicate keys, trailing commas, comments and
 * trailing text, and that JsonReader reads typed values from the parsed object. The reader does
 * not throw on a bad value: it remembers the failure, so the tests read first and then ask
 * failed() and error().
 */
#include <gtest/gtest.h>

#include "json/json_reader.hpp"
#include "json/strict_json.hpp"

namespace velkar {
namespace {

TEST(StrictJson, RejectsWhatLenientParsersAccept) {
  struct Case {
    const char* text;
    const char* error_part;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"a":1})", nullptr},
      {" {\"a\":1} \n\t", nullptr},
      {R"({"a":1,"a":2})", "duplicate key `a`"},
      {R"({"o":{"k":1,"k":1}})", "duplicate key `k`"},
      {R"({"a":1} x)", "parse error"},
      {R"({"a":1,})", "parse error"},
      {R"({"a":1} // c)", "parse error"},
      {R"({"a":1}{"b":2})", "parse error"},
      {"", "parse error"},
  };
  for (const auto& c : cases) {
    auto doc = parse_strict_json(c.text);
    if (c.error_part == nullptr) {
      EXPECT_TRUE(doc.has_value()) << c.text;
    } else {
      ASSERT_FALSE(doc.has_value()) << c.text;
      // Only a fragment of the message is compared, so its wording can change around that part.
      EXPECT_NE(doc.error().find(c.error_part), std::string::npos) << c.text << " -> " << doc.error();
    }
  }
  // Well-formed JSON, but an array where an object is required.
  EXPECT_FALSE(parse_strict_json_object("[1]").has_value());
}

TEST(JsonReader, IntegersAreExact) {
  struct Case {
    const char* value;
    bool ok;
  };
  // 4294967295 is the largest 32-bit value; one more must fail, not wrap to 0. 1.0 and 1e3 are
  // whole numbers but are refused for how they are written.
  const Case cases[] = {
      {"0", true},         {"4294967295", true}, {"4294967296", false}, {"-1", false},
      {"1.0", false},      {"1e3", false},       {"\"5\"", false},      {"null", false},
      {"true", false},
  };
  for (const auto& c : cases) {
    auto doc = parse_strict_json_object(std::string("{\"n\":") + c.value + "}");
    ASSERT_TRUE(doc) << c.value;
    JsonReader r(*doc);
    r.required<std::uint32_t>("n");
    EXPECT_EQ(!r.failed(), c.ok) << c.value;
    if (r.failed()) {
      EXPECT_NE(r.error().find("`n`"), std::string::npos) << r.error();
    }
  }
}

TEST(JsonReader, MissingRequiredKeyNamesItAndOptionalTakesDefault) {
  auto doc = parse_strict_json_object(R"({"present":"x","extra":[1,2]})");
  ASSERT_TRUE(doc);
  JsonReader r(*doc);
  // An absent optional key yields the default without marking the reader as failed; the unread
  // "extra" key does no harm either.
  EXPECT_EQ(r.optional<bool>("flag", true), true);
  EXPECT_EQ(r.required<std::string>("present"), "x");
  EXPECT_FALSE(r.failed());
  r.required<std::string>("token");
  ASSERT_TRUE(r.failed());
  EXPECT_EQ(r.error(), "missing key `token`");
}

TEST(JsonReader, NullIsNeverAValue) {
  auto doc = parse_strict_json_object(R"({"s":null})");
  ASSERT_TRUE(doc);
  JsonReader r(*doc);
  // The default stands in for an absent key only; a key present with null is an error.
  r.optional<std::string>("s", "d");
  ASSERT_TRUE(r.failed());
  EXPECT_EQ(r.error(), "key `s`: null is not allowed");
}

}  // namespace
}  // namespace velkar
