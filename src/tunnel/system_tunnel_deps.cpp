/*
 * Wires a tunnel run to the real system: system_tunnel_deps fills a TunnelDeps with platform
 * functions and small lambdas, and the one-argument start_tunnel passes it on with the request.
 * The record claim is stored as a function, so no file is claimed while the deps are being built.
 * A claim yields either a store over the claimed file or a finished warning text, since a run can
 * go on without a record.
 */
#include <chrono>

#include <fmt/format.h>

#include "platform/os.hpp"
#include "platform/state_file.hpp"
#include "platform/thread_scheduling.hpp"
#include "platform/process_id.hpp"
#include "platform/relay_socket.hpp"
#include "platform/tunnel_system.hpp"
#include "platform/tunnel_waiter.hpp"
#include "tunnel/tunnel_run.hpp"
#include "util/paths.hpp"

namespace velkar {
namespace {

constexpr std::string_view kTunnelRecordFile = "tunnel-record.json";

// Forwards each RecordStore call to the one claimed file, which the store owns for its whole life.
class StateFileStore final : public RecordStore {
 public:
  explicit StateFileStore(os::OwnedStateFile file) : file_(std::move(file)) {}
  std::string name() const override { return path_to_utf8(file_.path()); }
  std::expected<std::optional<std::string>, std::string> read() override { return file_.read(); }
  std::expected<void, std::string> replace(std::string_view text) override { return file_.replace(text); }
  std::expected<void, std::string> remove() override { return file_.remove(); }

 private:
  os::OwnedStateFile file_;
};

std::expected<std::unique_ptr<RecordStore>, std::string> claim_tunnel_record() {
  auto dir = os::state_dir();
  if (!dir) {
    return std::unexpected(fmt::format("WARNING: the tunnel's routes are not recorded for a clean-up after a crash: {}",
                                       dir.error()));
  }
  auto file = os::OwnedStateFile::claim(*dir / kTunnelRecordFile);
  // Tested ahead of the general failure below, whose text would hide that the other run's routes
  // are in use.
  if (!file && file.error().held_elsewhere) {
    // Its routes are live, not leftovers: they stay, and so this run records nothing.
    return std::unexpected(fmt::format(
        "WARNING: another tunnel of this user is running ({}); its routes are left alone and this tunnel's are not "
        "recorded",
        file.error().text));
  }
  if (!file) {
    return std::unexpected(fmt::format("WARNING: the tunnel's routes are not recorded for a clean-up after a crash: {}",
                                       file.error().text));
  }
  return std::make_unique<StateFileStore>(std::move(*file));
}

// Two writes, since the line comes without a newline; the text is printed as it stands, so a
// WARNING prefix must already be in it.
void warn_on_console(std::string_view line) {
  os::console_write(os::Stream::Err, line);
  os::console_write(os::Stream::Err, "\n");
}

}  // namespace

TunnelDeps system_tunnel_deps() {
  TunnelDeps deps;
  deps.open_adapter = os::open_tun_adapter;
  deps.make_route_table = os::make_route_table;
  deps.open_relay = os::open_relay_socket;
  deps.make_wake = os::create_wake_signal;
  deps.make_waiter = os::create_idle_waiter;
  deps.make_engine = [](const wg::EngineConfig& config) {
    // The steady clock keeps engine time from jumping when the system time is set; a failed random
    // draw reaches the engine as false, without its error text.
    return wg::create_engine(config, wg::EngineEnvironment{
                                         .clock = [] { return std::chrono::steady_clock::now().time_since_epoch(); },
                                         .wall_clock = [] { return std::chrono::system_clock::now(); },
                                         .random = [](std::span<std::uint8_t> out) { return os::random_bytes(out).has_value(); },
                                     });
  };
  // The same clock as the engine's, so times from both can be compared.
  deps.now = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
  // Two processes started at the same instant still pass different inputs, as their process ids
  // differ.
  deps.local_index = [] {
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    return make_local_index(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count(),
                            os::current_process_id());
  };
  deps.player_log_path = [](const GameProfile& profile) { return player_log_path(profile); };
  deps.run_learner = run_route_learner;
  deps.start_heartbeat = start_heartbeat;
  deps.claim_record = claim_tunnel_record;
  deps.warn = warn_on_console;
  deps.open_scheduling = os::open_thread_scheduling;
  return deps;
}

// Kept beside the system wiring so that code built on run_tunnel with its own
// deps does not pull in the whole platform.
TunnelHandle start_tunnel(TunnelStartRequest request) { return start_tunnel(std::move(request), system_tunnel_deps()); }

}  // namespace velkar
