// The Linux elevation asks pkexec for the capability grant on this executable and
// treats every answer but success as a refusal. A stub pkexec stands in.
#include "platform/linux/elevation_linux.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/os.hpp"
#include "support/scoped_env.hpp"

namespace velkar::os {
namespace {

TEST(RelaunchElevatedLinux, AnyAnswerButSuccessIsARefusal) {
  test::TempDir dir;
  const auto args_file = dir.path() / "args";
  for (const int status : {126, 127, 1}) {
    std::ofstream(dir.path() / "pkexec") << "#!/bin/sh\necho \"$@\" >\"" << args_file.string() << "\"\nexit "
                                         << status << "\n";
    ::chmod((dir.path() / "pkexec").c_str(), 0755);
    test::ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
    EXPECT_FALSE(relaunch_elevated_linux()) << "pkexec exit " << status;
    std::stringstream args;
    args << std::ifstream(args_file).rdbuf();
    EXPECT_EQ(args.str(), "setcap cap_net_admin,cap_net_raw,cap_sys_nice+ep " + executable_path()->string() + "\n");
  }
}

TEST(RelaunchElevatedLinux, NoPkexecIsARefusal) {
  test::TempDir dir;
  test::ScopedEnv path("PATH", dir.path().string());
  EXPECT_FALSE(relaunch_elevated_linux());
}

}  // namespace
}  // namespace velkar::os
