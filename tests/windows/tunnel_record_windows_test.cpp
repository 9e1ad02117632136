// The tunnel record on Windows: its file in %APPDATA%\Velkar (here under a Thai
// folder name), owned by one run at a time, and the sweep at a tunnel start
// against the stand-in IP Helper and WinTun libraries.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/state_file.hpp"
#include "support/scoped_env.hpp"
#include "tunnel/tunnel_record.hpp"
#include "tunnel/tunnel_run.hpp"
#include "platform/windows/iphelper_routes.hpp"
#include "util/paths.hpp"
#include "windows/fake_ip_helper.hpp"

namespace velkar {
namespace {

namespace fs = std::filesystem;
using os::OwnedStateFile;
using test::beside_test;
using test::FakeIpHelper;
using test::kUplinkGateway;
using test::kUplinkLuid;

// A fresh folder with a Thai name, as APPDATA: the paths go through UTF-16.
struct ThaiAppData {
  test::TempDir temp;
  fs::path dir = temp.path() / path_from_utf8("ข้อมูลแอป");
  test::ScopedEnv appdata{"APPDATA", path_to_utf8(dir)};
  ThaiAppData() { fs::create_directories(dir); }
  fs::path record() const { return dir / "Velkar" / "tunnel-record.json"; }
};

TEST(StateFileWindows, OneOwnerAtATimeReplacedWholeAndRemoved) {
  ThaiAppData app;
  const auto dir = os::state_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, app.dir / "Velkar");
  {
    auto owned = OwnedStateFile::claim(app.record());
    ASSERT_TRUE(owned) << owned.error().text;
    auto second = OwnedStateFile::claim(app.record());
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().held_elsewhere) << second.error().text;
    EXPECT_EQ(owned->read().value(), std::nullopt);
    ASSERT_TRUE(owned->replace("first, longer text"));
    ASSERT_TRUE(owned->replace("second"));
    EXPECT_EQ(owned->read().value(), "second");
    EXPECT_FALSE(fs::exists(app.dir / "Velkar" / "tunnel-record.json.new"));
    ASSERT_TRUE(owned->remove());
    EXPECT_EQ(owned->read().value(), std::nullopt);
    fs::create_directory(app.record());
    EXPECT_FALSE(owned->read()) << "a folder in the file's place is no record";
  }
  EXPECT_TRUE(OwnedStateFile::claim(app.record()));
}

class StopLog final : public SessionBilling {
 public:
  std::expected<HeartbeatResp, std::string> heartbeat(std::string_view, std::uint64_t, std::uint64_t) const override {
    return std::unexpected(std::string("not used"));
  }
  std::expected<StopSessionResp, std::string> stop_session(std::string_view id, std::string_view reason,
                                                           std::uint64_t tx, std::uint64_t rx) const override {
    stops.push_back(fmt::format("{} {} {} {}", id, reason, tx, rx));
    return StopSessionResp{true, 0, 3600};
  }
  mutable std::vector<std::string> stops;
};

struct SweepCase {
  std::string name;
  DWORD metric_in_system;  // of the route at the leftover bypass's place
  bool deleted;
};

// A killed run left its bypass (to the relay, here 127.0.0.1) and its session.
// The next start, with the system's own wiring but the stand-in libraries,
// deletes the bypass before it creates anything of its own, but not a route at
// the same place that someone set up again with another metric; it stops the
// old session and, after its own stop, leaves no record and no route of its own.
TEST(TunnelStartWindows, SweepsAKilledRunsLeftoversFirst) {
  FakeIpHelper ip_helper(L"fake_iphlpapi.dll");
  ASSERT_TRUE(ip_helper.loaded());
  const std::wstring wintun = beside_test(L"fake_wintun.dll");
  HMODULE wintun_module = LoadLibraryW(wintun.c_str());
  ASSERT_NE(wintun_module, nullptr);
  using Reset = void(DWORD, DWORD, BOOL);
  reinterpret_cast<Reset*>(reinterpret_cast<void*>(GetProcAddress(wintun_module, "FakeWintunReset")))(0, 0, FALSE);

  constexpr std::uint32_t kLoopback = 0x7F000001;
  const RouteRow left_bypass{.kind = RouteKind::Bypass, .interface_id = kUplinkLuid,
                             .destination = Cidr{kLoopback, 32}, .next_hop = kUplinkGateway,
                             .metric = kBypassRouteMetric};
  const std::vector<SweepCase> cases{{"left exactly as recorded", kBypassRouteMetric, true},
                                     {"set up again by hand with another metric", 7, false}};
  for (const auto& c : cases) {
    ThaiAppData app;
    fs::create_directories(app.record().parent_path());
    std::ofstream(app.record(), std::ios::binary) << format_tunnel_record({{"s_old"}, {left_bypass}});
    ip_helper.reset();
    ip_helper.add_route(kUplinkLuid, kLoopback, 32, kUplinkGateway, c.metric_in_system);

    auto billing = std::make_shared<StopLog>();
    TunnelStartRequest request;
    request.wintun_path = wintun;
    request.wg.endpoint_text = "127.0.0.1:9";
    request.wg.endpoint = Ipv4Endpoint{kLoopback, 9};
    request.wg.private_key.fill(0x41);
    request.wg.peer_public_key.fill(0x09);
    request.wg.address = 0x0A420002;
    request.wg.mtu = 1380;
    request.profile.recommended_mtu = 1380;
    request.profile.regions["eu"] = RegionProfile{"Europe", "203.0.113.9", {"203.0.113.0/24"}, {"36000-36020"}, {}};
    request.region = "eu";
    request.session = BackendSession{billing, "s_new", "Relay"};
    request.status = std::make_shared<TunnelStatus>();

    std::vector<std::string> warnings;
    TunnelDeps deps = system_tunnel_deps();
    deps.make_route_table = [&] { return win::make_iphelper_route_table(ip_helper.path()); };
    deps.player_log_path = [](const GameProfile&) { return std::optional<fs::path>(); };
    deps.warn = [&](std::string_view line) { warnings.emplace_back(line); };
    TunnelControl control;
    control.wake = deps.make_wake().value();
    // The run ends as a user stop once the sweep is over (a stop during the
    // sweep would end it there): the adapter opens right after it.
    deps.open_adapter = [&control, open = deps.open_adapter](const fs::path& library) {
      control.stop_flag->store(true);
      return open(library);
    };
    run_tunnel(request, deps, control);

    const std::string calls = ip_helper.calls();
    const auto first_create = calls.find("CreateUnicastIpAddressEntry");
    const auto deletion = calls.find("DeleteIpForwardEntry2(luid=600000000000042,dest=127.0.0.1/32");
    ASSERT_NE(first_create, std::string::npos) << c.name << ": " << calls;
    EXPECT_EQ(deletion < first_create, c.deleted) << c.name << ": " << calls;
    EXPECT_EQ(ip_helper.route_count(), c.deleted ? 0u : 1u) << c.name;
    EXPECT_TRUE(ip_helper.has_route(kUplinkLuid, kLoopback, 32, kUplinkGateway, c.metric_in_system) != c.deleted)
        << c.name;
    EXPECT_EQ(billing->stops,
              (std::vector<std::string>{"s_old failback_or_error 0 0", "s_new user_disconnect 0 0"}))
        << c.name;
    EXPECT_FALSE(fs::exists(app.record())) << c.name;
    EXPECT_TRUE(warnings.empty()) << c.name << ": " << warnings.front();
    EXPECT_EQ(snapshot(*request.status).state, ConnectionState::Disconnected) << c.name;
  }
  FreeLibrary(wintun_module);
}

}  // namespace
}  // namespace velkar
