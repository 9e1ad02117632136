/*
 * Fills the set of callables through which the window's controller reaches its background tasks,
 * the tunnel start, the settings file and the clock. A task callable builds its request from the
 * window state at the moment of the call and hands over shared records for the result. The poster
 * is captured by value, so the callables stay usable after system_window_workers() has returned.
 */
#include "ui/window_workers.hpp"

#include "platform/os.hpp"
#include "tunnel/helper_tunnel.hpp"
#include "ui/tasks/account_refresh_task.hpp"
#include "ui/tasks/health_check_task.hpp"
#include "ui/tasks/logout_task.hpp"
#include "ui/tasks/node_refresh_task.hpp"
#include "ui/tasks/server_status_transport.hpp"
#include "ui/tasks/sign_in_task.hpp"
#include "ui/tasks/topup_order_task.hpp"

namespace velkar::ui {
namespace {

BackendAccess backend_of(const WindowState& state) {
  return BackendAccess{state.config.api_base_url, state.config.auth_token};
}

// The window's backend requests also tell the sign-in screen whether the server is there.
TaskDeps deps_of(const WindowState& state) {
  // Only the transport is set here; the other dependencies keep the defaults of TaskDeps.
  TaskDeps deps;
  deps.transport = server_status_transport(system_http_transport(), state.shared.account);
  return deps;
}

}  // namespace

WindowWorkers system_window_workers(SharedRefreshPoster poster) {
  WindowWorkers w;
  // What the start function returns is dropped, here and in the other tasks: the outcome is read
  // from the shared record passed in, in this case state.shared.auth.
  w.sign_in = [poster](SignInRequest request, const WindowState& state) {
    (void)start_sign_in_worker(std::move(request), state.shared.auth, poster, deps_of(state));
  };
  w.health_check = [poster](const WindowState& state) {
    (void)start_health_check_worker(state.config.api_base_url, state.shared.account, poster);
  };
  w.account_refresh = [poster](const WindowState& state, std::function<void()> on_success) {
    (void)start_account_refresh_worker({backend_of(state), state.selected_region, std::move(on_success)},
                                       state.shared.tunnel_status, state.shared.account, poster, deps_of(state));
  };
  w.topup_order = [poster](const WindowState& state, std::string pack_id) {
    (void)start_topup_order_worker({backend_of(state), std::move(pack_id)}, state.shared.topup, poster,
                                   deps_of(state));
  };
  w.node_refresh = [poster](const WindowState& state) {
    (void)start_node_refresh_worker(state.selected_region, state.shared.account, poster);
  };
  // Takes the address and token as its own strings instead of the window state, so it does not
  // depend on the state still holding them. It gets neither a poster nor a shared record, so no
  // result comes back to the window.
  w.logout = [](std::string base_url, std::string token) {
    (void)start_logout_worker(BackendAccess{std::move(base_url), std::move(token)});
  };
  w.save_settings = [](const ClientConfig& config) { return save_client_config(config); };
  w.now = [] { return std::chrono::steady_clock::now(); };
  w.working_set_mib = os::working_set_mib;
  w.connection_jobs = threaded_connection_jobs();
  // The client is built for this one request and is gone when the call returns.
  w.open_session = [](std::string base_url, std::string token, SessionOpenRequest request) {
    const ApiClient api(base_url, token);
    return open_backend_session(api, request);
  };
  // Without the capability itself, the installed tunnel helper connects.
  w.start_tunnel = [](TunnelStartRequest request) { return start_tunnel_for_this_process(std::move(request)); };
  w.path_exists = [](const std::filesystem::path& path) { return os::path_exists(path); };
  // Gives the controller the same way to ask for a refresh that the workers have.
  w.post_refresh = [poster] { poster->post(); };
  return w;
}

std::optional<DemoAccount> demo_account_from_environment() {
  auto user = os::env_var("VELKAR_DEMO_USERNAME");
  auto password = os::env_var("VELKAR_DEMO_PASSWORD");
  // Presence is tested before the strings are looked into, as the dereference needs a value. One
  // variable without the other gives no account rather than a half-filled one.
  if (!user || !password || user->empty() || password->empty()) return std::nullopt;
  return DemoAccount{std::move(*user), std::move(*password)};
}

}  // namespace velkar::ui
