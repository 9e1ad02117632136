// What a client can smuggle into a log line comes out on one printable line.
#include <gtest/gtest.h>

#include "common/backend_log.hpp"

namespace velkar::backend {
namespace {

TEST(LogEscape, ControlCharactersAndForeignBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"GET /v1/health 200", "GET /v1/health 200"},
      {"/x\r\n2026-01-01T00:00:00Z login ok: user u_1", "/x\\x0d\\x0a2026-01-01T00:00:00Z login ok: user u_1"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there\x1b[31m", "tab\\x09here\\x1b[31m"},
      {"del\x7f", "del\\x7f"},
      {"back\\x0d", "back\\\\x0d"},             // a literal backslash cannot pass for an escape
      {"\xc2\x85next line", "\\u0085next line"},  // C1 NEL
      {"\xc2\x9b" "31m", "\\u009b31m"},          // C1 CSI
      {"a\xe2\x80\xa8" "b", "a\\u2028b"},         // line separator
      {"bad \xff\xfe utf8 \xe0\x80", "bad \\xff\\xfe utf8 \\xe0\\x80"},
      {"ผู้ใช้ café", "ผู้ใช้ café"},
  };
  for (const auto& [raw, logged] : cases) EXPECT_EQ(escape_for_log(raw), logged) << logged;
}

}  // namespace
}  // namespace velkar::backend
