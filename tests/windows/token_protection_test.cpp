// The stored sign-in token is protected with the user's DPAPI key.
#include <gtest/gtest.h>

#include "platform/os.hpp"
#include "config/settings.hpp"
#include "support/scoped_env.hpp"
#include "util/base64.hpp"

namespace velkar {
namespace {

// Takes a token through protect_token and unprotect_token, first directly and then by way of
// load_client_config and save_client_config. Neither the protected form nor the saved file may
// contain the token's text, and input that was never protected must give no token rather than
// garbage.
TEST(TokenProtection, StoredFormIsAProtectedBlobThatReadsBack) {
  auto stored = os::protect_token("tok-123");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("tok-123"), std::string::npos);
  EXPECT_TRUE(base64_decode(*stored).has_value());
  EXPECT_EQ(os::unprotect_token(*stored), "tok-123");
  // Plain tokens and arbitrary base64 are not protected values.
  EXPECT_EQ(os::unprotect_token("tok-123"), std::nullopt);
  EXPECT_EQ(os::unprotect_token("Zm9vYmFy"), std::nullopt);
  EXPECT_EQ(os::unprotect_token(""), std::nullopt);
}

TEST(TokenProtection, SessionFileNeverHoldsTheTokenInTheClear) {
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().string());
  test::ScopedEnv token("TKZ_AUTH_TOKEN", std::nullopt);
  test::write_text(dir.path() / "Velkar" / "session.json", R"({"auth_token":"plain-token"})");
  auto loaded = load_client_config(dir.path() / "bin");
  // A plain token in the file is accepted on load; the save that follows has to replace it.
  ASSERT_EQ(loaded.config.auth_token, "plain-token");
  ASSERT_TRUE(save_client_config(loaded.config));
  auto text = os::read_file(dir.path() / "Velkar" / "session.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("plain-token"), std::string::npos);
  // Reading it back tells a protected token from a lost one: the search above would also pass if
  // the save had dropped it.
  EXPECT_EQ(load_client_config(dir.path() / "bin").config.auth_token, "plain-token");
}

}  // namespace
}  // namespace velkar
