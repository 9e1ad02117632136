#pragma once
// What every HTTP transport must do with a hostile server, checked the same
// way on each platform against that platform's loopback servers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api_client/http_transport.hpp"
#include "platform/http.hpp"

namespace velkar::test {

inline HttpRequest http_get(std::string base, std::string path) {
  HttpRequest r;
  r.base_url = std::move(base);
  r.method = "GET";
  r.path = std::move(path);
  return r;
}

// Scheme, host and port make the origin the token and request bodies belong
// to: a redirect from `base` to `other_base` (another port) carries neither.
inline void expect_another_origin_gets_no_secrets(const std::string& base, const std::string& other_base) {
  const auto transport = system_http_transport();

  HttpRequest redeem = http_get(base, "/redirect/307?to=" + other_base + "/echo");
  redeem.method = "POST";
  redeem.token = "tk";
  redeem.body = R"({"code":"KIVO-LANTEX-58"})";
  auto refused = transport->send(redeem);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "request to " + base + "/redirect/307?to=" + other_base +
                                 "/echo failed: redirect to another origin with the request body refused (" +
                                 other_base + "/echo)");

  HttpRequest read = http_get(base, "/redirect/302?to=" + other_base + "/echo");
  read.token = "tk";
  auto moved = transport->send(read);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(moved->body.starts_with("method=GET\npath=/echo\n")) << moved->body;
  EXPECT_EQ(moved->body.find("Authorization="), std::string::npos) << moved->body;
}

// A server that keeps sending a byte now and then defeats every per-phase
// limit; the whole-exchange limit ends it, in the head (the drip server at
// `drip_base`) or in the body (`/drip` of `base`), and says it timed out.
inline void expect_drips_end_at_the_exchange_limit(const std::string& base, const std::string& drip_base) {
  struct Case {
    std::string base;
    std::string path;
  } cases[] = {{drip_base, "/v1/bootstrap"}, {base, "/drip"}};
  for (const Case& c : cases) {
    HttpRequest r = http_get(c.base, c.path);
    r.time_limit = std::chrono::milliseconds(1500);
    const auto started = std::chrono::steady_clock::now();
    auto reply = os::http_request(r);
    // Not a measurement: the drip server hangs up after 60 s, so a call that
    // waits for it instead of its limit shows here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << c.path;
    ASSERT_FALSE(reply) << c.path << ": status " << reply->status;
    EXPECT_EQ(reply.error(), "request to " + c.base + c.path + " failed: timed out after 1500 ms");
  }
}

}  // namespace velkar::test
