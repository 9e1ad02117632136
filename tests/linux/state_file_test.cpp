// The tunnel record's file on Linux: one owner at a time (also after a kill),
// replaced whole, read only when it is a regular file, in the XDG state folder.
#include "platform/state_file.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "support/scoped_env.hpp"

namespace velkar {
namespace {

namespace fs = std::filesystem;
using os::OwnedStateFile;

TEST(StateFile, OneOwnerAtATimeAlsoAfterAKill) {
  test::TempDir dir;
  const fs::path file = dir.path() / "Velkar" / "tunnel-record.json";
  {
    auto first = OwnedStateFile::claim(file);
    ASSERT_TRUE(first) << first.error().text;
    auto second = OwnedStateFile::claim(file);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().held_elsewhere) << second.error().text;
  }
  EXPECT_TRUE(OwnedStateFile::claim(file));

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto owned = OwnedStateFile::claim(file);
    (void)!::write(ready[1], owned ? "1" : "0", 1);
    ::pause();
    ::_exit(0);
  }
  char claimed = 0;
  ASSERT_EQ(::read(ready[0], &claimed, 1), 1);
  EXPECT_EQ(claimed, '1');
  auto while_alive = OwnedStateFile::claim(file);
  EXPECT_TRUE(!while_alive && while_alive.error().held_elsewhere);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(OwnedStateFile::claim(file));
}

TEST(StateFile, ReplacedWholeAndRemoved) {
  test::TempDir dir;
  const fs::path file = dir.path() / "tunnel-record.json";
  auto owned = OwnedStateFile::claim(file);
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->read().value(), std::nullopt);
  ASSERT_TRUE(owned->replace("first, longer text"));
  ASSERT_TRUE(owned->replace("second"));
  EXPECT_EQ(owned->read().value(), "second");
  EXPECT_FALSE(fs::exists(dir.path() / "tunnel-record.json.new"));
  ASSERT_TRUE(owned->remove());
  EXPECT_EQ(owned->read().value(), std::nullopt);
  EXPECT_TRUE(owned->remove());  // nothing to remove is no failure
}

// Whatever stands at the path, reading answers at once: a FIFO would block an
// ordinary open until a writer came.
TEST(StateFile, ReadsOnlyARegularFile) {
  test::TempDir dir;
  const fs::path file = dir.path() / "tunnel-record.json";
  auto owned = OwnedStateFile::claim(file);
  ASSERT_TRUE(owned);
  const std::vector<std::pair<std::string, std::function<void()>>> cases{
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"directory", [&] { fs::create_directory(file); }},
      {"too large", [&] { std::ofstream(file) << std::string(os::kStateFileLimit + 1, ' '); }},
  };
  for (const auto& [name, make] : cases) {
    fs::remove_all(file);
    make();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(owned->read()) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << name;
  }
}

// A link planted at any of the file's names is never written through: its
// target keeps its content, and the record still gets written.
TEST(StateFile, NeverFollowsASymbolicLink) {
  test::TempDir dir;
  const fs::path file = dir.path() / "tunnel-record.json";
  const fs::path target = dir.path() / "victim";
  auto owned = OwnedStateFile::claim(file);
  ASSERT_TRUE(owned);
  const std::vector<std::pair<std::string, fs::path>> cases{
      {"temporary file", dir.path() / "tunnel-record.json.new"},
      {"record", file},
  };
  for (const auto& [name, link] : cases) {
    fs::remove(file);
    std::ofstream(target) << "precious";
    fs::create_symlink(target, link);
    if (link == file) {
      EXPECT_FALSE(owned->read()) << name << ": a link is not read through";
    }
    ASSERT_TRUE(owned->replace("record")) << name;
    EXPECT_EQ(owned->read().value(), "record") << name;
    EXPECT_FALSE(fs::is_symlink(file)) << name;
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious") << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "tunnel-record.json.new"))) << name;
  }
}

// Only its owner may write where the record lives: a folder others can write to
// would let them plant a record or swap a file under it.
TEST(StateFile, ClaimsOnlyInAFolderNobodyElseCanWrite) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "Velkar";
  {
    const mode_t umask_before = ::umask(0);
    auto fresh = OwnedStateFile::claim(folder / "tunnel-record.json");
    ::umask(umask_before);
    ASSERT_TRUE(fresh) << fresh.error().text;
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder made for the record is private";
  }
  for (const mode_t mode : {0770, 0703, 0777}) {
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    auto owned = OwnedStateFile::claim(folder / "tunnel-record.json");
    ASSERT_FALSE(owned) << std::oct << mode;
    EXPECT_NE(owned.error().text.find("is writable by other users"), std::string::npos) << owned.error().text;
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_TRUE(OwnedStateFile::claim(folder / "tunnel-record.json"));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    auto owned = OwnedStateFile::claim(folder / "tunnel-record.json");
    ASSERT_FALSE(owned);
    EXPECT_NE(owned.error().text.find("belongs to another user"), std::string::npos) << owned.error().text;
  }
}

TEST(StateFile, ClaimThatCannotCreateItsFolderIsAFailureNotAnOwner) {
  test::TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  auto owned = OwnedStateFile::claim(dir.path() / "plain-file" / "Velkar" / "tunnel-record.json");
  ASSERT_FALSE(owned);
  EXPECT_FALSE(owned.error().held_elsewhere);
}

TEST(StateFile, FolderFollowsTheXdgRules) {
  struct Case {
    std::optional<std::string> state, config, home;
    std::optional<std::string> dir;  // absent: an error
  };
  const std::vector<Case> cases{
      {"/s", "/c", "/h", "/s/Velkar"},
      {"relative/s", "/c", "/h", "/c/Velkar"},  // a relative value counts as unset
      {"", "/c", "/h", "/c/Velkar"},
      {std::nullopt, std::nullopt, "/h", "/h/.config/Velkar"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test::ScopedEnv state("XDG_STATE_HOME", c.state), config("XDG_CONFIG_HOME", c.config), home("HOME", c.home);
    const auto dir = os::state_dir();
    if (c.dir) {
      ASSERT_TRUE(dir) << *c.dir;
      EXPECT_EQ(dir->string(), *c.dir);
    } else {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error(), "HOME not set");
    }
  }
}

}  // namespace
}  // namespace velkar
