// Connecting and disconnecting from the window. The window thread only decides
// and sets the status a user should see at once; opening the billed session,
// starting the tunnel and stopping it run as connection jobs, one after another.
#include <fmt/format.h>

#include "config/wg_config.hpp"
#include "ui/window_controller.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace velkar::ui {
namespace {

void set_status(TunnelStatus& status, ConnectionState state, std::string_view message) {
  std::lock_guard lock(status.mutex);
  status.state = state;
  status.message = std::string(message);
}

// A StatusEdit: the caller holds the lock.
void show_disconnected(TunnelStatus& status) {
  status.state = ConnectionState::Disconnected;
  status.route_count = 0;
  status.message = std::string(kDisconnectedMessage);
}

void edit_status(TunnelStatus& status, const StatusEdit& edit) {
  std::lock_guard lock(status.mutex);
  edit(status);
}

void set_disconnected(TunnelStatus& status) { edit_status(status, show_disconnected); }

// True while no stop came after the start of `generation`.
bool still_wanted(const ConnectionSlot& slot, std::uint64_t generation) {
  std::lock_guard lock(slot.mutex);
  return slot.generation == generation;
}

// The start of `generation` has ended, with a tunnel or without. False when a
// stop came first: the caller then stops the tunnel itself.
bool finish_start(ConnectionSlot& slot, std::uint64_t generation, std::optional<TunnelHandle>& tunnel) {
  std::lock_guard lock(slot.mutex);
  if (slot.generation != generation) return false;
  slot.starting = false;
  if (tunnel) slot.started = std::exchange(tunnel, std::nullopt);
  return true;
}

bool no_start_pending(const ConnectionSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return !slot.starting;
}

std::string offline_label(const std::filesystem::path& file) { return path_to_utf8(file.stem()); }

}  // namespace

void WindowController::adopt_started_connection() {
  std::lock_guard lock(state_.shared.connection_slot->mutex);
  if (state_.shared.connection_slot->started && !state_.connection) {
    state_.connection = std::exchange(state_.shared.connection_slot->started, std::nullopt);
  }
}

void WindowController::reap_connection() {
  adopt_started_connection();
  if (!state_.connection || !state_.connection->finished_flag->load()) return;
  // Finished: its thread is at its end, so the join is short.
  stop_tunnel(*state_.connection);
  state_.connection.reset();
}

void WindowController::toggle_connection() {
  reap_connection();
  if (state_.connection_exists()) {
    stop_connection(show_disconnected);
    start_account_refresh();
    return;
  }
  if (!state_.elevated) {
    relaunch_elevated();
    return;
  }
  if (workers_.path_exists && !workers_.path_exists(state_.driver_path)) {
    set_status(*state_.shared.tunnel_status, ConnectionState::Failback, kDriverMissingMessage);
    return;
  }
  const bool billed = !state_.config.auth_token.empty() && [&] {
    std::lock_guard lock(state_.shared.account->mutex);
    return state_.shared.account->signed_in;
  }();
  if (billed) {
    if (auto node = chosen_node()) return start_connection(std::move(node), std::nullopt);
  }
  start_offline_connection();
}

std::optional<RelayNodeInfo> WindowController::chosen_node() const {
  std::lock_guard lock(state_.shared.account->mutex);
  const AccountView& account = *state_.shared.account;
  const auto by_id = [&](std::string_view id) -> std::optional<RelayNodeInfo> {
    for (const auto& node : account.nodes) {
      if (node.id == id) return node;
    }
    return std::nullopt;
  };
  if (state_.selected_node != "auto") return by_id(state_.selected_node);
  if (account.best_node) {
    auto best = by_id(*account.best_node);
    if (best && ascii_iequals(best->region, state_.selected_region)) return best;
  }
  for (const auto& node : account.nodes) {
    if (ascii_iequals(node.region, state_.selected_region)) return node;
  }
  return std::nullopt;
}

void WindowController::start_offline_connection() {
  TunnelStatus& status = *state_.shared.tunnel_status;
  if (!state_.config_file) {
    set_status(status, ConnectionState::Failback, kNoBackendMessage);
    return;
  }
  start_connection(std::nullopt, *state_.config_file);
}

// With a node: a billed session first, then its tunnel; without: the tunnel of
// the offline .conf, read on the jobs' thread because its endpoint may be a name
// the resolver takes seconds to answer. The status shows "connecting" from the
// click on.
void WindowController::start_connection(std::optional<RelayNodeInfo> node,
                                        std::optional<std::filesystem::path> offline_file) {
  set_status(*state_.shared.tunnel_status, ConnectionState::Connecting, kMessageConnecting);
  const auto slot = state_.shared.connection_slot;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(slot->mutex);
    slot->starting = true;
    generation = slot->generation;
  }
  TunnelStartRequest request{state_.wintun_path, WgConfig{}, state_.profile, state_.selected_region,
                             std::nullopt, state_.config.enforce_l4_filter, state_.shared.tunnel_status};
  SessionOpenRequest open{state_.profile.game_id, state_.selected_region, {}, std::move(node)};
  post_connection_job([request = std::move(request), open = std::move(open), slot, generation,
                       url = state_.config.api_base_url, token = state_.config.auth_token,
                       open_session = workers_.open_session, start = workers_.start_tunnel,
                       read_offline = workers_.read_offline_config, offline_file = std::move(offline_file),
                       post = workers_.post_refresh]() mutable {
    TunnelStatus& status = *request.status;
    std::optional<TunnelHandle> tunnel;
    if (open.node) {
      const std::string node_name = open.node->name;
      auto opened = open_session(std::move(url), std::move(token), std::move(open));
      if (!opened) {
        if (still_wanted(*slot, generation)) set_status(status, ConnectionState::Failback, opened.error().text);
      } else if (still_wanted(*slot, generation)) {
        {
          std::lock_guard lock(status.mutex);
          status.balance_secs = opened->started.balance_secs;
          status.node_label = node_name;
        }
        request.wg = std::move(opened->wg);
        request.session = opened->owner.hand_over();
        tunnel = start(std::move(request));
      }
      // A session opened after a stop ends here, with its owner.
    } else if (offline_file) {
      auto wg = read_offline ? read_offline(*offline_file) : parse_wg_config_file(*offline_file);
      if (!wg) {
        if (still_wanted(*slot, generation)) {
          set_status(status, ConnectionState::Failback,
                     fmt::format(fmt::runtime(kConfigReadFailedTemplate), wg.error()));
        }
      } else if (still_wanted(*slot, generation)) {
        {
          std::lock_guard lock(status.mutex);
          status.node_label = offline_label(*offline_file);
        }
        request.wg = std::move(*wg);
        tunnel = start(std::move(request));
      }
    }
    if (!finish_start(*slot, generation, tunnel) && tunnel) {
      stop_tunnel(*tunnel);
      if (no_start_pending(*slot)) set_disconnected(status);
    }
    if (post) post();
  });
}

// Ends the connection, or the start under way, on the jobs' thread. `shown`:
// what the status says from now on, set at once and again once the routes are
// back (the tunnel's own end message would otherwise be the last word), unless
// a new start came in between.
void WindowController::stop_connection(StatusEdit shown) {
  std::optional<TunnelHandle> running = std::exchange(state_.connection, std::nullopt);
  std::optional<TunnelHandle> unclaimed;
  std::uint64_t generation = 0;
  const auto slot = state_.shared.connection_slot;
  {
    std::lock_guard lock(slot->mutex);
    generation = ++slot->generation;
    slot->starting = false;
    unclaimed = std::exchange(slot->started, std::nullopt);
  }
  const auto status = state_.shared.tunnel_status;
  if (shown) edit_status(*status, shown);
  if (!running && !unclaimed) return;
  // Shared: a job is copied into std::function, a tunnel handle cannot be.
  auto tunnels = std::make_shared<std::array<std::optional<TunnelHandle>, 2>>();
  (*tunnels)[0] = std::move(running);
  (*tunnels)[1] = std::move(unclaimed);
  post_connection_job([tunnels, shown = std::move(shown), status, slot, generation, post = workers_.post_refresh] {
    for (auto& tunnel : *tunnels) {
      if (tunnel) stop_tunnel(*tunnel);
    }
    if (shown && [&] {
          std::lock_guard lock(slot->mutex);
          return slot->generation == generation && !slot->starting;
        }()) {
      edit_status(*status, shown);
    }
    if (post) post();
  });
}

void WindowController::post_connection_job(std::function<void()> job) {
  if (workers_.connection_jobs) {
    workers_.connection_jobs->post(std::move(job));
  } else {
    job();
  }
}

void WindowController::relaunch_elevated() {
  save_settings();
  if (host_.relaunch_elevated()) {
    host_.close();
    return;
  }
  set_status(*state_.shared.tunnel_status, ConnectionState::Disconnected, kElevationRefusedMessage);
}

}  // namespace velkar::ui
