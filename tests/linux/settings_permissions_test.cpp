// On Linux the token is kept as is, so the settings file must be private to the user.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "support/scoped_env.hpp"

namespace velkar {
namespace {

// Saves a config over a session file already open to other users and reads the mode bits back,
// then checks separately where the path falls without XDG_CONFIG_HOME.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type bits, so a regular file's 0100600 compares as 0600.
  return st.st_mode & 0777;
}

TEST(SettingsPermissions, FileIsPrivateEvenWhenItExistedBefore) {
  test::TempDir dir;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  auto file = dir.path() / "Velkar" / "session.json";
  // The file must exist before the save: a mode given to open or mkdir affects only what they
  // create, so old 0644 and 0755 would survive it.
  test::write_text(file, "{}");
  ::chmod(file.c_str(), 0644);
  ::chmod(file.parent_path().c_str(), 0755);

  ClientConfig c;
  c.auth_token = "secret";
  ASSERT_TRUE(save_client_config(c));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(session_file_path(), file);
}

TEST(SettingsPermissions, HomeFallbackWhenNoXdgDirectory) {
  test::TempDir dir;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  test::ScopedEnv home("HOME", dir.path().string());
  EXPECT_EQ(session_file_path(), dir.path() / ".config" / "Velkar" / "session.json");
}

}  // namespace
}  // namespace velkar
