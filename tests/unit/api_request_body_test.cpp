/*
 * Compares request bodies with exact text, so key order, spacing and number format are all fixed,
 * not just the JSON meaning. The later tests take on the two parts where text can go wrong: string
 * escaping and the decimal form of a 32-bit float.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>

#include "api_client/request_body.hpp"

namespace velkar {
namespace {

// Registration sends the username a second time as display_name. The start body carries the client
// version, so the expected text must change along with it. An absent ping is written as null
// instead of being left out, and 18446744073709551615, the largest 64-bit count, must keep all its
// digits.
TEST(ApiRequestBody, BodiesHaveTheirKeysInOrder) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {login_body("ann", "pw"), R"({"username":"ann","password":"pw"})"},
      {register_body("ann", "pw", "BETA1"),
       R"({"username":"ann","password":"pw","display_name":"ann","invite_code":"BETA1"})"},
      {redeem_body("BETA1", "Gamer"), R"({"code":"BETA1","display_name":"Gamer"})"},
      {start_session_body("rob-run", "eu", "n1", "a/b+c="),
       R"({"game_id":"rob-run","region":"eu","node_id":"n1","client_public_key":"a/b+c=","client_version":"0.4.0"})"},
      {heartbeat_body("s1", 10, 20, std::nullopt, 0.0f),
       R"({"session_id":"s1","tx_bytes":10,"rx_bytes":20,"ping_ms":null,"jitter_ms":0.0})"},
      {heartbeat_body("s1", 18446744073709551615u, 0, 42, 0.6f),
       R"({"session_id":"s1","tx_bytes":18446744073709551615,"rx_bytes":0,"ping_ms":42,"jitter_ms":0.6})"},
      {stop_session_body("s1", "user_disconnect", 5, 6),
       R"({"session_id":"s1","reason":"user_disconnect","tx_bytes":5,"rx_bytes":6})"},
      {create_order_body("starter_30h"), R"({"pack_id":"starter_30h"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Slashes, byte 0x7f and UTF-8 text pass through unchanged. The control-character row gives its
// length of 3 explicitly, because its last byte is a NUL that would otherwise end the string.
TEST(ApiRequestBody, StringsEscapedOnlyAsJsonRequires) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"say \"hi\"\nnow", R"("say \"hi\"\nnow")"},
      {"back\\slash/slash", R"("back\\slash/slash")"},
      {"\b\t\f\r", R"("\b\t\f\r")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"ผู้เล่น é", "\"ผู้เล่น é\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// Whole numbers keep a ".0", and small ones are written out, so 1e-5 becomes 0.00001. One third
// needs eight digits, 0.33333334, to read back as the same float.
TEST(ApiRequestBody, JitterIsShortestRoundTripWithFraction) {
  struct Case {
    float value;
    const char* want;
  } cases[] = {
      {0.0f, "0.0"}, {0.6f, "0.6"},     {1.0f, "1.0"},         {12.5f, "12.5"},
      {250.0f, "250.0"}, {0.1f, "0.1"}, {1.0f / 3.0f, "0.33333334"}, {16777216.0f, "16777216.0"},
      {1e-5f, "0.00001"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_float32(c.value), c.want) << c.value;
}

TEST(ApiRequestBody, JitterReadsBackAsTheSameFloat) {
  // A spread of values, including ones whose shortest form is long.
  for (float v : {3.14159274f, 0.0001234f, 98765.43f, 7.0e-8f, 123456789.0f}) {
    std::string text = format_float32(v);
    float back = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc{});
    // Exact equality is intended: a tolerance would hide a digit lost in formatting.
    EXPECT_EQ(back, v) << text;
    EXPECT_NE(text.find('.'), std::string::npos) << text;
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace velkar
