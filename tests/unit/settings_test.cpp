/*
 * Checks where client settings are read from, which source wins, and what a save puts on disk.
 * Each test gets its own temporary folder through SettingsFiles, which redirects the environment
 * variables that locate the settings directory. Loading returns the config together with the file
 * it came from, if any, so tests can tell a chosen file from defaults or environment values. Save
 * tests read the raw text as well as loading it back.
 */
#include "config/settings.hpp"

#include <gtest/gtest.h>

#include "platform/os.hpp"
#include "support/scoped_env.hpp"

namespace velkar {
namespace {

namespace fs = std::filesystem;

// A clean world: settings directory inside a temporary folder, no backend variables.
class SettingsFiles : public ::testing::Test {
 protected:
  // Order matters: the paths are built from dir and the environment overrides from app_data, and
  // members are initialised in declaration order.
  test::TempDir dir;
  fs::path exe_dir = dir.path() / "bin";
  fs::path app_data = dir.path() / "appdata";
  // Both variables point at the same folder, so session_file() holds on Windows and elsewhere.
  test::ScopedEnv appdata{"APPDATA", app_data.string()};
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", app_data.string()};
  test::ScopedEnv url{"TKZ_API_URL", std::nullopt};
  test::ScopedEnv token{"TKZ_AUTH_TOKEN", std::nullopt};

  // Only the executable's folder is created. The settings directory does not exist yet, so a
  // successful save has to create it.
  void SetUp() override { fs::create_directories(exe_dir); }
  fs::path session_file() const { return app_data / "Velkar" / "session.json"; }
};

TEST_F(SettingsFiles, DefaultsWhenNothingIsThere) {
  auto loaded = load_client_config(exe_dir);
  EXPECT_FALSE(loaded.source.has_value());
  const ClientConfig& c = loaded.config;
  EXPECT_EQ(c.api_base_url, default_api_base_url());
  EXPECT_TRUE(c.api_base_url.starts_with("https://"));
  EXPECT_TRUE(c.auth_token.empty());
  EXPECT_EQ(c.preferred_region, "eu");
  EXPECT_EQ(c.preferred_node, "auto");
  EXPECT_TRUE(c.remember_me);
  EXPECT_TRUE(c.enforce_l4_filter);
  // A default URL alone is not enough; without a token the backend counts as not configured.
  EXPECT_FALSE(is_backend_configured(c));
}

TEST_F(SettingsFiles, EnvironmentCountsOnlyWhenNotBlank) {
  {
    test::ScopedEnv u("TKZ_API_URL", "http://127.0.0.1:9/ ");
    test::ScopedEnv t("TKZ_AUTH_TOKEN", "tok");
    auto loaded = load_client_config(exe_dir);
    // Values from the environment leave source empty, since it names a file.
    EXPECT_FALSE(loaded.source.has_value());
    EXPECT_EQ(loaded.config.api_base_url, "http://127.0.0.1:9/ ");  // used untrimmed
    EXPECT_EQ(loaded.config.auth_token, "tok");
    EXPECT_TRUE(is_backend_configured(loaded.config));
  }
  test::ScopedEnv t("TKZ_AUTH_TOKEN", "   ");
  EXPECT_TRUE(load_client_config(exe_dir).config.auth_token.empty());
}

// Shows the order session.json, velkar.json beside the executable, tkz.json beside it, then
// tkz.json one folder up. Each lower candidate is reached by breaking or deleting those above it.
TEST_F(SettingsFiles, CandidateOrderAndFallback) {
  test::write_text(exe_dir / "velkar.json", R"({"api_base_url":"http://beside","auth_token":"t1"})");
  auto loaded = load_client_config(exe_dir);
  EXPECT_EQ(loaded.source, exe_dir / "velkar.json");
  EXPECT_EQ(loaded.config.api_base_url, "http://beside");
  // A key missing from the chosen file takes its default.
  EXPECT_EQ(loaded.config.preferred_node, "auto");

  test::write_text(session_file(), R"({"preferred_region": "us",})");  // syntax error: passed over
  EXPECT_EQ(load_client_config(exe_dir).source, exe_dir / "velkar.json");

  test::write_text(session_file(), R"({"preferred_region": "us"})");
  loaded = load_client_config(exe_dir);
  EXPECT_EQ(loaded.source, session_file());
  EXPECT_EQ(loaded.config.preferred_region, "us");

  // Repeated keys and wrong types make a file unusable, the next one wins.
  test::write_text(session_file(), R"({"preferred_region": "us", "preferred_region": "eu"})");
  test::write_text(app_data / "Dravosta" / "session.json", R"({"remember_me": "yes"})");
  // Written while velkar.json still exists, so the next check proves that velkar.json ranks
  // higher.
  test::write_text(exe_dir / "tkz.json", R"({"preferred_node": "n1"})");
  EXPECT_EQ(load_client_config(exe_dir).source, exe_dir / "velkar.json");
  fs::remove(exe_dir / "velkar.json");
  EXPECT_EQ(load_client_config(exe_dir).source, exe_dir / "tkz.json");
  fs::remove(exe_dir / "tkz.json");
  test::write_text(dir.path() / "tkz.json", R"({"preferred_node": "cwd"})");
  EXPECT_EQ(load_client_config(exe_dir).config.preferred_node, "cwd");
}

TEST_F(SettingsFiles, SaveWritesTheKnownLayoutAndRoundTrips) {
  ClientConfig c;
  c.api_base_url = "http://127.0.0.1:8080";
  c.auth_token = "secret-token";
  c.saved_username = "gamer";
  // Thai text and embedded quotes make the round trip cover both UTF-8 and JSON escaping.
  c.saved_display_name = "ผู้เล่น \"1\"";
  c.preferred_node = "n-7";
  ASSERT_TRUE(save_client_config(c));
  auto text = os::read_file(session_file());
  ASSERT_TRUE(text);
  // Pins the two-space indent and the first and last keys; the file ends at the brace with no
  // newline.
  EXPECT_TRUE(text->starts_with("{\n  \"api_base_url\": \"http://127.0.0.1:8080\",\n  \"auth_token\": "));
  EXPECT_TRUE(text->ends_with("\n  \"enforce_l4_filter\": true\n}"));
  auto first = text->find("saved_username");
  EXPECT_LT(first, text->find("saved_display_name"));
  EXPECT_LT(text->find("remember_me"), text->find("preferred_region"));

  auto loaded = load_client_config(exe_dir);
  EXPECT_EQ(loaded.source, session_file());
  EXPECT_EQ(loaded.config.auth_token, "secret-token");
  EXPECT_EQ(loaded.config.saved_display_name, c.saved_display_name);
  EXPECT_EQ(loaded.config.preferred_node, "n-7");

  // The stored form reads back unchanged after another save.
  ASSERT_TRUE(save_client_config(loaded.config));
  EXPECT_EQ(load_client_config(exe_dir).config.auth_token, "secret-token");
}

TEST_F(SettingsFiles, ForgottenTokenIsWrittenEmptyButKeptInMemory) {
  ClientConfig c;
  c.auth_token = "secret-token";
  c.remember_me = false;
  ASSERT_TRUE(save_client_config(c));
  EXPECT_EQ(c.auth_token, "secret-token");
  auto text = os::read_file(session_file());
  ASSERT_TRUE(text);
  // Two checks: the key stays with an empty value, and the token appears nowhere else in the file.
  EXPECT_NE(text->find("\"auth_token\": \"\""), std::string::npos);
  EXPECT_EQ(text->find("secret-token"), std::string::npos);
}

TEST_F(SettingsFiles, SaveWithoutSettingsDirectoryFails) {
  test::ScopedEnv a("APPDATA", std::nullopt);
  test::ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
  // HOME has to go as well, because outside Windows it is the last fallback, as the expected error
  // shows.
  test::ScopedEnv h("HOME", std::nullopt);
  auto r = save_client_config(ClientConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os::is_windows() ? "APPDATA not set" : "HOME not set");
  EXPECT_FALSE(session_file_path().has_value());
}

}  // namespace
}  // namespace velkar
