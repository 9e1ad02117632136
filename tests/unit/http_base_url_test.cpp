/*
 * Checks how a base URL text is split into the parts a request needs, and how the request's header
 * block and the wait hint of a response are formed. Each URL goes through parse_base_url first; an
 * accepted one is then joined with an endpoint path by request_path, a refused one must give the
 * exact error text. The tests share no state, and each function under test is judged only by its
 * arguments and its return value.
 */
#include <gtest/gtest.h>

#include "http/base_url.hpp"
#include "http/headers.hpp"

namespace velkar {
namespace {

// In a refused row secure, host and port are fillers that are not compared.
struct UrlCase {
  const char* url;
  bool ok;
  bool secure;
  const char* host;
  std::uint16_t port;
  const char* path_for_health;  // request path for "/v1/health", or the error text
};

TEST(ApiBaseUrl, ParsesOrNamesTheFault) {
  const UrlCase cases[] = {
      {"  https://host:8443/base//  ", true, true, "host", 8443, "/base/v1/health"},
      {"http://host", true, false, "host", 80, "/v1/health"},
      {"http://host/", true, false, "host", 80, "/v1/health"},
      {"https://host/api/", true, true, "host", 443, "/api/v1/health"},
      {"https://host:+443", true, true, "host", 443, "/v1/health"},
      {"https://127.0.0.1:0", true, true, "127.0.0.1", 0, "/v1/health"},
      {"\xE3\x80\x80https://host\xC2\xA0\t", true, true, "host", 443, "/v1/health"},  // U+3000, U+00A0
      {"ftp://host", false, false, "", 0, "URL must start with http:// or https:// (got 'ftp://host')"},
      {" https:/host ", false, false, "", 0, "URL must start with http:// or https:// (got 'https:/host')"},
      {"HTTPS://host", false, false, "", 0, "URL must start with http:// or https:// (got 'HTTPS://host')"},
      {"https://host:", false, false, "", 0, "invalid port in URL 'https://host:'"},
      {"https://host:70000", false, false, "", 0, "invalid port in URL 'https://host:70000'"},
      {"https://host:-1", false, false, "", 0, "invalid port in URL 'https://host:-1'"},
      {"https://host:+", false, false, "", 0, "invalid port in URL 'https://host:+'"},
      {"https://:x", false, false, "", 0, "invalid port in URL 'https://:x'"},
      {"https://", false, false, "", 0, "empty host in URL 'https://'"},
      {"https:///v1", false, false, "", 0, "empty host in URL 'https:///v1'"},
      {"http://:8080/", false, false, "", 0, "empty host in URL 'http://:8080/'"},
      {"https://api-1.example_x.test", true, true, "api-1.example_x.test", 443, "/v1/health"},
      {"https://[::1]:8443/b", true, true, "[::1]", 8443, "/b/v1/health"},
      {"https://[::1]", true, true, "[::1]", 443, "/v1/health"},
      // Hosts the transports would each read their own way: refused alike.
      {"https://user@evil.test", false, false, "", 0, "invalid host in URL 'https://user@evil.test'"},
      {"https://host#@evil.test:8080/", false, false, "", 0, "invalid host in URL 'https://host#@evil.test:8080/'"},
      {"https://host?x=1", false, false, "", 0, "invalid host in URL 'https://host?x=1'"},
      {"https://host#frag", false, false, "", 0, "invalid host in URL 'https://host#frag'"},
      {"https://ho st/v", false, false, "", 0, "invalid host in URL 'https://ho st/v'"},
      {"https://host\\evil/", false, false, "", 0, "invalid host in URL 'https://host\\evil/'"},
      {"https://h%6Fst", false, false, "", 0, "invalid host in URL 'https://h%6Fst'"},
      {"https://h\xC3\xB6st", false, false, "", 0, "invalid host in URL 'https://h\xC3\xB6st'"},
      {"https://[::1x]", false, false, "", 0, "invalid host in URL 'https://[::1x]'"},
      {"https://host:80#x", false, false, "", 0, "invalid port in URL 'https://host:80#x'"},
      {"https://host/api?x", false, false, "", 0, "invalid path in URL 'https://host/api?x'"},
      {"https://host/a#b", false, false, "", 0, "invalid path in URL 'https://host/a#b'"},
      {"https://host/a b", false, false, "", 0, "invalid path in URL 'https://host/a b'"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_base_url(c.url);
    // Leaves the test on a mismatch, so the lines below read the error only from a refused URL and
    // the parts only from an accepted one.
    ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error());
    if (!c.ok) {
      EXPECT_EQ(parsed.error(), c.path_for_health);
      continue;
    }
    EXPECT_EQ(parsed->secure, c.secure);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(request_path(*parsed, "/v1/health"), c.path_for_health);
  }
}

// Accept comes first, Content-Type only with a body, Authorization last and only with a token.
// Each header ends in CRLF and no blank line closes the block.
TEST(ApiBaseUrl, HeaderBlockOrderAndConditions) {
  EXPECT_EQ(request_header_block(false, std::nullopt), "Accept: application/json\r\n");
  // An empty token counts as no token, so no bare "Bearer" header is sent.
  EXPECT_EQ(request_header_block(false, std::string()), "Accept: application/json\r\n");
  EXPECT_EQ(request_header_block(true, std::string("t0k")),
            "Accept: application/json\r\nContent-Type: application/json\r\nAuthorization: Bearer t0k\r\n");
  EXPECT_EQ(request_header_block(false, std::string("t0k")),
            "Accept: application/json\r\nAuthorization: Bearer t0k\r\n");
}

// Blanks and the line end around the number are ignored, so " 30\r\n" gives 30. The whole text
// must be a number from 1 to 4294967295: "12s" is not read as 12, and zero, a date or one more
// than the limit gives no hint. With status 503 even a valid number is ignored.
TEST(ApiBaseUrl, RetryAfterOnlyForPlainNumbersOn429) {
  struct Case {
    std::uint32_t status;
    const char* header;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {429, " 30\r\n", 30},
      {429, "4294967295", 4294967295u},
      {429, "0", std::nullopt},
      {429, "", std::nullopt},
      {429, "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {429, "4294967296", std::nullopt},
      {429, "-5", std::nullopt},
      {429, "12s", std::nullopt},
      {503, "30", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(retry_after_hint(c.status, c.header), c.want);
  }
}

}  // namespace
}  // namespace velkar
