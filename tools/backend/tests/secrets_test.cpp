// Password checks: right and wrong answers whatever the stored cost.
#include <gtest/gtest.h>

#include <algorithm>

#include "service/secrets.hpp"

namespace velkar::backend {
namespace {

// Hashes one password at two costs, then runs matching, wrong, empty and malformed pairs through
// both check functions. The verdict must not depend on the stored cost, and the iterations
// reported must not fall below the requested floor.
TEST(Passwords, CheckedAtAnyStoredCost) {
  const std::string cheap = hash_password("secret1", 1000);
  const std::string dear = hash_password("secret1", 3000);
  EXPECT_EQ(password_hash_iterations(cheap), 1000u);
  EXPECT_EQ(password_hash_iterations(dear), 3000u);
  struct Case {
    const char* password;
    std::string stored;
    bool ok;
  };
  const Case cases[] = {
      {"secret1", cheap, true},      {"secret2", cheap, false}, {"secret1", dear, true},
      {"", cheap, false},            {"secret1", "", false},    {"secret1", "pbkdf2-sha256$0$aa$bb", false},
      {"secret1", "plain-text", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_password(c.password, c.stored), c.ok) << c.password << " " << c.stored;
    PasswordCheck check = verify_password_at_cost(c.password, c.stored, 2000);
    EXPECT_EQ(check.ok, c.ok) << c.password << " " << c.stored;
    // With the floor at 2000, cheap (1000) reports 2000 and dear (3000) reports 3000; "plain-text"
    // counts as 0 and still reports 2000.
    EXPECT_EQ(check.iterations, std::max(2000u, password_hash_iterations(c.stored))) << c.stored;
  }
  EXPECT_EQ(password_hash_iterations("plain-text"), 0u);
}

}  // namespace
}  // namespace velkar::backend
