#pragma once
// Where a test's store lives: a fresh SQLite file, or a fresh database on a
// throw-away PostgreSQL server. One suite runs on both; a PostgreSQL case
// skips with the reason when no server can be started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/database.hpp"

namespace velkar::backend::testing {

enum class StoreKind { sqlite, postgresql };

inline std::string store_kind_name(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::sqlite ? "sqlite" : "postgresql";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vk-backend-test.XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The test server: the one ctest started for every backend test (its folder
// in VELKAR_TEST_PG_DIR), or one this process starts on first use and stops
// at exit. Empty with `why` set when there is none.
class PgTestServer {
 public:
  static PgTestServer& get() {
    static PgTestServer server;
    return server;
  }
  const std::string& uri() const { return uri_; }
  const std::string& why() const { return why_; }
  // A new, empty database on the server.
  std::string fresh_database() {
    static std::atomic<int> counter{0};
    std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    auto admin = Database::connect(uri_);
    if (!admin) return "";
    if (!admin->exec("CREATE DATABASE " + name)) return "";
    return "postgresql:///" + name + uri_.substr(uri_.find('?'));
  }
  ~PgTestServer() {
    if (!own_dir_.empty()) run("stop " + own_dir_);
  }

 private:
  PgTestServer() {
    if (const char* shared = std::getenv("VELKAR_TEST_PG_DIR")) {
      std::ifstream in(std::string(shared) + "/uri");
      if (std::getline(in, uri_) && !uri_.empty()) return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / ("vk-pg-test." + std::to_string(getpid()))).string();
    int rc = run("start " + dir + " >/dev/null");
    std::ifstream in(dir + "/uri");
    if (rc == 0 && std::getline(in, uri_) && !uri_.empty()) {
      own_dir_ = dir;
      return;
    }
    run("stop " + dir);
    why_ = rc == 77 * 256 ? "PostgreSQL server binaries not found in /usr/lib/postgresql/15/bin"
                          : "the test PostgreSQL server did not start";
  }
  static int run(const std::string& args) {
    return std::system((std::string("'") + VELKAR_PG_CLUSTER_SCRIPT + "' " + args).c_str());
  }
  std::string uri_;
  std::string why_;
  std::string own_dir_;
};

// One test's store.
class TestStore {
 public:
  explicit TestStore(StoreKind kind) {
    if (kind == StoreKind::sqlite) {
      location_ = dir_.file("store.db");
      return;
    }
    PgTestServer& server = PgTestServer::get();
    if (server.uri().empty()) {
      why_ = server.why();
      return;
    }
    location_ = server.fresh_database();
    if (location_.empty()) why_ = "cannot create a test database";
  }
  // Empty when the store is unavailable (see why()).
  const std::string& location() const { return location_; }
  const std::string& why() const { return why_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string location_;
  std::string why_;
};

#define VELKAR_SKIP_WITHOUT(store) \
  if ((store).location().empty()) GTEST_SKIP() << (store).why()

}  // namespace velkar::backend::testing
