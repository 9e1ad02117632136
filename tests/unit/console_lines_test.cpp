// The console lines of the self-check and the window test options of "--gui-smoke".
#include <gtest/gtest.h>

#include "app/self_check_report.hpp"
#include "app/window_test_options.hpp"
#include "net/ipv4.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

// Sets only the paths and the built-in profile; settings, settings source and default WireGuard
// config keep their defaults. The first test relies on that for auth=OFFLINE and the "Not found"
// config line, so a new default set here changes its expected text.
LaunchContext context() {
  LaunchContext ctx;
  ctx.exe_dir = "/opt/velkar";
  ctx.profile = builtin_profile();
  // Joined with the path operator, which uses the platform's own separator; the expected report
  // therefore takes the text from path_to_utf8 and not from a literal.
  ctx.wintun_path = std::filesystem::path("/opt/velkar") / "assets" / "wintun.dll";
  return ctx;
}

// Ends each line with a newline, so a searched text that ends in "\n" matches only if nothing
// follows it on its line.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Compares the whole report as one text, so a missing, extra or reordered line fails here. Facts
// not set keep their defaults, which must mean Windows, not elevated, driver missing, no log file
// and no round-trip time.
TEST(SelfCheckLines, OfflineBuiltInProfileOnWindows) {
  LaunchContext ctx = context();
  SelfCheckFacts facts;
  facts.log_path = std::filesystem::path("/home/u/Player.log");
  facts.eu_probe = ctx.profile.regions.at("eu").probe_ip;
  // Printed with two decimals: 3.14159 becomes "3.14".
  facts.working_set_mib = 3.14159f;
  auto lines = self_check_lines(ctx, facts);
  const GameProfile& p = ctx.profile;
  std::string expected = "=== Velkar Client v0.4.0 Self-Check ===\n";
  // Names, versions and counts come from the profile, so an edit to its data needs no edit here;
  // only the wording and the layout are pinned.
  expected += "Game Profile : " + p.display_name + " (v" + std::to_string(p.schema_version) + ", MTU " +
              std::to_string(p.recommended_mtu) + ", L4 filter=true)\n";
  // The eu line must come before the us line.
  for (const char* id : {"eu", "us"}) {
    const RegionProfile& r = p.regions.at(id);
    expected += std::string("  Region [") + id + "] " + r.label + ": " + std::to_string(r.subnets.size()) +
                " subnets (probe " + r.probe_ip + ")\n";
  }
  expected += "  Excluded   : 4 rules (AWS Mumbai Voice & Tokyo protected)\n";
  expected += "Backend Cfg  : " + ctx.settings.api_base_url + " (auth=OFFLINE)\n";
  expected += "Admin Rights : NO (GUI offers 1-click UAC elevation)\n";
  expected += "WinTun DLL   : " + path_to_utf8(ctx.wintun_path) + " (MISSING)\n";
  expected += "WG Config    : Not found (optional when Backend velkar.json is set) (AllowedIPs overridden by "
              "rob-run.json split-tunnel)\n";
  expected += "Player.log   : Not found at /home/u/Player.log\n";
  expected += "Live Ping EU : " + p.regions.at("eu").probe_ip + " -> None\n";
  expected += "Working Set  : 3.14 MB (Target: < 20.00 MB)\n";
  EXPECT_EQ(joined(lines), expected);
}

// Changes many inputs at once and looks for single lines instead of comparing the whole text. The
// same context and facts are then altered step by step, so each later block builds on the ones
// before it.
TEST(SelfCheckLines, ValuesThatChangeALine) {
  LaunchContext ctx = context();
  ctx.settings.api_base_url = "http://127.0.0.1:8080";
  ctx.settings.auth_token = "t";
  ctx.settings.enforce_l4_filter = false;
  ctx.default_wg_config = std::filesystem::path("/opt/velkar/velkar-poc-eu.conf");
  SelfCheckFacts facts;
  // Swaps the WinTun DLL line for the /dev/net/tun line.
  facts.windows = false;
  facts.elevated = true;
  facts.driver_found = true;
  facts.log_path = std::filesystem::path("/home/u/Player.log");
  facts.log_exists = true;
  // Given in the facts alone; the ping line must print this address and not look one up in the
  // profile.
  facts.eu_probe = "127.0.0.1";
  facts.eu_rtt_ms = 7;
  std::string text = joined(self_check_lines(ctx, facts));
  const char* expected_lines[] = {
      ", L4 filter=false)\n",
      "Backend Cfg  : http://127.0.0.1:8080 (auth=SET)\n",
      "Admin Rights : YES\n",
      "TUN Device   : /dev/net/tun (FOUND)\n",
      "WG Config    : /opt/velkar/velkar-poc-eu.conf (AllowedIPs overridden by rob-run.json split-tunnel)\n",
      "Player.log   : FOUND (None)\n",
      "Live Ping EU : 127.0.0.1 -> Some(\"7 ms\")\n",
      "Working Set  : 0.00 MB (Target: < 20.00 MB)\n",
  };
  for (const char* line : expected_lines) EXPECT_NE(text.find(line), std::string::npos) << line << text;

  // A settings file takes the place of the URL in the backend line, although api_base_url is still
  // set; the auth part does not change.
  ctx.settings_source = std::filesystem::path("/opt/velkar/velkar.json");
  facts.last_event = ServerPing{"R", *parse_ipv4("1.2.3.4"), 57};
  // log_exists is still true and an event is set, yet without a path the line must go.
  facts.log_path.reset();  // USERPROFILE not set: no log line at all
  text = joined(self_check_lines(ctx, facts));
  EXPECT_NE(text.find("Backend Cfg  : /opt/velkar/velkar.json (auth=SET)\n"), std::string::npos);
  EXPECT_EQ(text.find("Player.log"), std::string::npos);

  facts.log_path = std::filesystem::path("/home/u/Player.log");
  text = joined(self_check_lines(ctx, facts));
  EXPECT_NE(text.find("Player.log   : FOUND (Some(ServerPing { role: \"R\", ip: 1.2.3.4, ping_ms: 57 }))\n"),
            std::string::npos);

  ctx.profile.regions.erase("eu");  // no eu region: no live ping line
  facts.eu_probe.reset();
  EXPECT_EQ(joined(self_check_lines(ctx, facts)).find("Live Ping"), std::string::npos);
}

// The word after the mode word is the run time if it reads as an unsigned 64-bit number, otherwise
// 2500 ms is used. "+7" gives 7 and "-5" gives 2500; 18446744073709551615 is accepted, while one
// more overflows and gives 2500.
TEST(GuiSmokeOptions, ReadsTheCommandLine) {
  struct Case {
    std::vector<std::string> words;
    WindowTestOptions expected;
  };
  // Options for a plain timed run; the fields not set here stay off, and each case adds just what
  // its words ask for.
  auto options = [](std::uint64_t ms) {
    WindowTestOptions o;
    o.timed_close = true;
    o.run_time_ms = ms;
    return o;
  };
  WindowTestOptions all = options(10000);
  all.picture_path = std::filesystem::path("out/shot.bmp");
  // Tab names are kept as typed: "Settings", "TOPUP" and "nodes" come back with their case
  // unchanged.
  all.start_tab = "Settings";
  all.start_signed_out = true;
  all.pack_to_order = "pack-10h";
  WindowTestOptions topup = options(2500);
  topup.start_tab = "TOPUP";
  WindowTestOptions nodes = options(7);
  nodes.start_tab = "nodes";
  const Case cases[] = {
      {{"--gui-smoke"}, options(2500)},
      {{"--gui-smoke", "10000", "--tab", "Settings", "--shot", "out/shot.bmp", "--auth", "--qr-pack", "pack-10h"},
       all},
      {{"--gui-smoke", "--tab", "TOPUP"}, topup},  // "--tab" is no number: 2500
      {{"--gui-smoke", "+7", "--tab", "nodes"}, nodes},
      {{"--gui-smoke", "-5"}, options(2500)},
      {{"--gui-smoke", "18446744073709551615"}, options(18446744073709551615ull)},
      {{"--gui-smoke", "18446744073709551616"}, options(2500)},
      {{"--gui-smoke", "1", "--tab", "wallet"}, [&] {
         WindowTestOptions o = options(1);
         o.start_tab = "wallet";
         return o;
       }()},
      {{"--gui-smoke", "1", "--tab"}, options(1)},  // an option that is the last word is absent
  };
  // Compares the whole struct, so an option switched on by mistake fails as well as one that was
  // missed.
  for (const auto& c : cases) EXPECT_EQ(gui_smoke_options(c.words), c.expected) << c.words.size();
  EXPECT_EQ(WindowTestOptions{}.timed_close, false);  // the normal window: all off
}

}  // namespace
}  // namespace velkar
