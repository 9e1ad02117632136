/*
 * Checks how a game profile is obtained and read: the built-in JSON, the file that may replace it,
 * and the CIDR, port and log path texts inside it. Several tests start from builtin_profile() or
 * from its raw text changed in one place, so a change to the shipped values shows up in more than
 * one test. The file tests write below a temporary directory held by the fixture. The log path
 * test sets environment variables for the length of a scope.
 */
#include "game/profile.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

TEST(BuiltinProfile, HoldsTheShippedValues) {
  // Pins the length of the embedded text in bytes, so even a change of white space in it has to be
  // made here too.
  EXPECT_EQ(builtin_profile_json().size(), 1456u);
  GameProfile p = builtin_profile();
  EXPECT_EQ(p.schema_version, 1u);
  EXPECT_EQ(p.game_id, "rob-run");
  EXPECT_EQ(p.display_name, "ROB RUN");
  EXPECT_EQ(p.process_name, "ROB RUN.exe");
  EXPECT_EQ(p.player_log_rel_path, "AppData\\LocalLow\\Kefir\\ROB RUN\\Player.log");
  EXPECT_EQ(p.recommended_mtu, 1380u);
  EXPECT_EQ(p.max_observed_packet_bytes, 1230u);
  ASSERT_EQ(p.regions.size(), 2u);
  const auto& eu = p.regions.at("eu");
  EXPECT_EQ(eu.label, "Europe (Luxembourg)");
  EXPECT_EQ(eu.probe_ip, "178.107.15.39");
  EXPECT_EQ(eu.subnets.size(), 5u);
  EXPECT_EQ(eu.subnets.back(), "34.38.0.0/16");
  EXPECT_EQ(eu.udp_ports, (std::vector<std::string>{"36000-36020", "36500-36510", "36600-36720"}));
  EXPECT_EQ(eu.hostname_contains, (std::vector<std::string>{"-eu-", "game-center"}));
  const auto& us = p.regions.at("us");
  EXPECT_EQ(us.probe_ip, "178.107.13.212");
  EXPECT_EQ(us.hostname_contains, std::vector<std::string>{"-us-"});
  ASSERT_EQ(p.always_exclude_subnets.size(), 4u);
  EXPECT_EQ(p.always_exclude_subnets[0].cidr, "15.207.0.0/16");
  EXPECT_EQ(p.always_exclude_subnets[3].reason, "Gcore Tokyo (do not route via EU/US)");
}

TEST(ParseCidr, NormalisesAndReportsTheRightError) {
  // One row per input text. A null network marks a row that must fail with exactly the given
  // error, and its prefix is then not compared.
  struct Case {
    const char* text;
    const char* network;  // nullptr: error expected
    int prefix;
    const char* error;
  };
  const Case cases[] = {
      {"  10.1.2.3/8 \t", "10.0.0.0", 8, nullptr},
      {"10.1.2.3", "10.1.2.3", 32, nullptr},
      {"10.1.2.3/0", "0.0.0.0", 0, nullptr},
      {"10.1.2.3/+24", "10.1.2.0", 24, nullptr},
      {"10.1.2.3/33", nullptr, 0, "CIDR prefix > 32 in '10.1.2.3/33'"},
      {"10.1.2.3/255", nullptr, 0, "CIDR prefix > 32 in '10.1.2.3/255'"},
      {"10.1.2.3/256", nullptr, 0, "invalid CIDR prefix length in '10.1.2.3/256'"},
      {"10.1.2.3/", nullptr, 0, "invalid CIDR prefix length in '10.1.2.3/'"},
      {"10.1.2.3/ 8", nullptr, 0, "invalid CIDR prefix length in '10.1.2.3/ 8'"},
      {"1.2.3/40", nullptr, 0, "CIDR prefix > 32 in '1.2.3/40'"},
      {"10.1.2/24", nullptr, 0, "invalid IPv4 address in '10.1.2/24'"},
      {"10.01.2.3/24", nullptr, 0, "invalid IPv4 address in '10.01.2.3/24'"},
      {"256.1.2.3", nullptr, 0, "invalid IPv4 address in '256.1.2.3'"},
  };
  for (const auto& c : cases) {
    auto r = parse_cidr(c.text);
    if (c.network) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(format_ipv4(r->address), c.network) << c.text;
      EXPECT_EQ(r->prefix, c.prefix) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(PortRanges, ReadableEntriesKeepTheirOrder) {
  // Six of the ten entries survive. "36000-", "abc", "-" and "65536" are skipped without an error,
  // a single port becomes a range of one, and "36020-36000" is turned round to start at the lower
  // port.
  auto ranges = parse_port_ranges({"36000 - 36020", "36000-", "abc", "36000", "36020-36000", "+80", "-", "65536",
                                   "1-65535", " 7 "});
  const std::vector<PortRange> expected = {
      {36000, 36020}, {36000, 36000}, {36000, 36020}, {80, 80}, {1, 65535}, {7, 7}};
  EXPECT_EQ(ranges, expected);
}

TEST(RegionSubnets, ParsesInOrderOrNamesTheProblem) {
  GameProfile p = builtin_profile();
  auto eu = region_subnets(p, "eu");
  ASSERT_TRUE(eu);
  ASSERT_EQ(eu->size(), 5u);
  EXPECT_EQ(format_cidr(eu->front()), "178.107.10.0/24");
  EXPECT_EQ(region_subnets(p, "asia").error(), "unknown region 'asia'");
  // Region keys are compared with case, so "EU" does not find "eu".
  EXPECT_EQ(region_subnets(p, "EU").error(), "unknown region 'EU'");
  // The bad subnet goes in second, behind a readable one: a single unreadable entry fails the
  // whole list instead of being left out.
  p.regions["eu"].subnets.insert(p.regions["eu"].subnets.begin() + 1, "1.2.3.4/99");
  EXPECT_EQ(region_subnets(p, "eu").error(), "CIDR prefix > 32 in '1.2.3.4/99'");
}

// Gives each test a temporary directory with a bin folder in it that plays the executable's
// directory.
class ProfileFiles : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Initialised from dir, so it has to stay declared after it: members are initialised in the
  // order of their declaration.
  std::filesystem::path exe_dir = dir.path() / "bin";
  void SetUp() override { std::filesystem::create_directories(exe_dir); }

  // Returns the built-in JSON with the first occurrence of one text replaced. A text that is not
  // found records a failure, and replace() then throws out_of_range, so a stale pattern cannot
  // pass unnoticed.
  static std::string profile_with(const std::string& from, const std::string& to) {
    std::string text(builtin_profile_json());
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  }
};

TEST_F(ProfileFiles, AcceptsOrFallsBackToTheBuiltInProfile) {
  struct Case {
    const char* name;
    std::string text;
    bool used;
  };
  // The built-in profile has the game_id rob-run, so test-game can only come from the file on
  // disk.
  const std::string base = profile_with("\"game_id\": \"rob-run\"", "\"game_id\": \"test-game\"");
  // The minimal row shows what a file may leave out: the exclusions and the region's hostname
  // patterns are absent and its port list is empty, yet it is used. An empty regions object is
  // refused, as is text after the closing brace.
  const Case cases[] = {
      {"valid", base, true},
      {"extra key", profile_with("\"game_id\": \"rob-run\"", "\"game_id\": \"test-game\", \"colour\": [1]"), true},
      {"game_id twice", profile_with("\"game_id\": \"rob-run\"", "\"game_id\": \"test-game\", \"game_id\": \"x\""),
       false},
      {"empty regions",
       R"({"schema_version":1,"game_id":"test-game","display_name":"d","process_name":"p","player_log_rel_path":"l",)"
       R"("recommended_mtu":1,"max_observed_packet_bytes":1,"regions":{}})",
       false},
      {"minimal",
       R"({"schema_version":1,"game_id":"test-game","display_name":"d","process_name":"p","player_log_rel_path":"l",)"
       R"("recommended_mtu":1,"max_observed_packet_bytes":1,"regions":{"x":{"label":"X","probe_ip":"192.0.2.1",)"
       R"("subnets":["198.51.100.0/24"],"udp_ports":[]}}})",
       true},
      {"leading zero probe", profile_with("178.107.15.39", "178.107.015.39"), false},
      {"bad subnet", profile_with("34.38.0.0/16", "34.38.0.0/33"), false},
      {"bad exclusion", profile_with("15.207.0.0/16", "15.207.0/16"), false},
      {"negative mtu", profile_with("1380", "-1380"), false},
      {"fractional mtu", profile_with("1380", "1380.0"), false},
      {"mtu beyond 32 bits", profile_with("1380", "4294967296"), false},
      {"trailing garbage", base + "x", false},
  };
  for (const auto& c : cases) {
    // Each row overwrites the same file, so the rows do not depend on one another.
    test::write_text(exe_dir / "profiles" / "rob-run.json", c.text);
    GameProfile p = load_game_profile(exe_dir);
    EXPECT_EQ(p.game_id == "test-game", c.used) << c.name;
  }
}

TEST_F(ProfileFiles, CurrentDirectoryIsTheSecondCandidate) {
  // A first candidate that does not parse does not end the search; the second file is still tried
  // before the built-in profile.
  test::write_text(exe_dir / "profiles" / "rob-run.json", "{broken");
  test::write_text(dir.path() / "profiles" / "rob-run.json",
                   profile_with("\"game_id\": \"rob-run\"", "\"game_id\": \"from-cwd\""));
  EXPECT_EQ(load_game_profile(exe_dir).game_id, "from-cwd");
}

TEST(PlayerLogPath, JoinsTheProfileDirectory) {
  GameProfile p = builtin_profile();
  {
    // Kept in a block of its own so that this setting is gone before the unset cases below begin.
    test::ScopedEnv profile("USERPROFILE", "/users/gamer");
    auto path = player_log_path(p);
    ASSERT_TRUE(path);
    // The profile writes the path with backslashes, while this one is joined part by part, so the
    // two are equal only if each backslash was taken as a separator.
    auto expected = std::filesystem::path("/users/gamer") / "AppData" / "LocalLow" / "Kefir" / "ROB RUN" / "Player.log";
    EXPECT_EQ(*path, expected);
  }
  test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
  test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(player_log_path(p).has_value());
  // An empty value counts the same as an unset one. It is laid over no_profile and, being declared
  // later, is destroyed first.
  test::ScopedEnv empty_profile("USERPROFILE", "");
  EXPECT_FALSE(player_log_path(p).has_value());
}

}  // namespace
}  // namespace velkar
