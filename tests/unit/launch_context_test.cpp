/*
 * Checks the order in which candidate paths are tried for the tunnel library and for the default
 * config. The lookup is handed a predicate in place of the file system, so no files are created.
 */
#include "app/launch_context.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velkar {
namespace {

namespace fs = std::filesystem;

// Paths compare by their spelling, without being resolved: app/bin/../../assets and assets are
// different entries here. The expected paths must therefore be built from the same parts as the
// candidates.
PathExists only(std::set<fs::path> present) {
  return [present = std::move(present)](const fs::path& p) { return present.contains(p); };
}

TEST(LaunchContext, WintunSearchOrder) {
  const fs::path exe = fs::path("app") / "bin";
  const fs::path deep = exe / ".." / ".." / "assets" / "wintun.dll";
  EXPECT_EQ(choose_wintun_path(exe, only({deep})), deep);
  EXPECT_EQ(choose_wintun_path(exe, only({deep, fs::path("assets") / "wintun.dll"})), fs::path("assets") / "wintun.dll");
  EXPECT_EQ(choose_wintun_path(exe, only({deep, exe / "wintun.dll"})), exe / "wintun.dll");
  // Nothing anywhere: the place the self-check reports and the tunnel tries.
  EXPECT_EQ(choose_wintun_path(exe, only({})), exe / "assets" / "wintun.dll");
}

TEST(LaunchContext, DefaultWireGuardConfigSearchOrder) {
  const fs::path exe = fs::path("app") / "bin";
  const fs::path all[] = {
      exe / "velkar-poc-eu.conf",
      exe / "config" / "velkar-poc-eu.conf",
      fs::path("velkar-poc-eu.conf"),
      exe / "tkz-poc-eu.conf",
      exe / "config" / "tkz-poc-eu.conf",
      fs::path("tkz-poc-eu.conf"),
      fs::path("..") / "poc" / "tkz-poc-eu.conf",
      exe / ".." / ".." / ".." / "poc" / "tkz-poc-eu.conf",
  };
  EXPECT_EQ(choose_default_wg_config(exe, only({})), std::nullopt);
  // Each candidate wins over every later one.
  for (std::size_t i = 0; i < std::size(all); ++i) {
    // Holds candidate i and all after it: all eight at i = 0, only the last at i = 7. Any swap in
    // the order makes some step pick another path.
    std::set<fs::path> present(std::begin(all) + static_cast<std::ptrdiff_t>(i), std::end(all));
    EXPECT_EQ(choose_default_wg_config(exe, only(present)), all[i]) << i;
  }
}

}  // namespace
}  // namespace velkar
