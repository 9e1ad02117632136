// A refused body is described by where it failed, never by what it held.
#include <gtest/gtest.h>

#include "http/request_body.hpp"

namespace velkar::backend {
namespace {

// Feeds read_body_object a table of bodies it must refuse and one it must accept. A refusal's
// message ends in a fixed phrase or a byte position, so comparing the whole string also catches
// body text leaking into it.
TEST(RequestBody, RefusalSaysWhereNotWhat) {
  // Positions count from 1. The first body is 46 bytes long, so 47 is one past its end; "trailing"
  // starts at byte 31 but fails at 33, because "tr" could still begin "true".
  const std::pair<std::string, const char*> cases[] = {
      {R"({"username":"gamer","password":"hunter2-secret)", "not valid JSON at byte 47"},  // the end of the text
      {R"({"username":"gamer","password":hunter2-secret})", "not valid JSON at byte 32"},
      {"{\"password\":\"hunter2-secret\xff\"}", "not valid JSON at byte 28"},
      {R"({"password":"hunter2-secret"} trailing)", "not valid JSON at byte 33"},
      {R"(["hunter2-secret"])", "not a JSON object"},
      {R"("hunter2-secret")", "not a JSON object"},
      {R"({"password":"a","password":"hunter2-secret"})", "a key appears twice in one object"},
      {R"({"x":{"password":"a","password":"hunter2-secret"}})", "a key appears twice in one object"},
      {"", "not valid JSON at byte 1"},
  };
  for (const auto& [body, where] : cases) {
    auto r = read_body_object(body);
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().status, 400);
    EXPECT_EQ(r.error().code, "invalid_json");
    EXPECT_EQ(r.error().message, std::string("request body must be one JSON object: ") + where) << body;
  }
  auto ok = read_body_object(R"({"username":"gamer","password":"secret1"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["username"], "gamer");
}

}  // namespace
}  // namespace velkar::backend
