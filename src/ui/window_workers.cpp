#include "ui/window_workers.hpp"

#include "platform/os.hpp"
#include "ui/tasks/account_refresh_task.hpp"
#include "ui/tasks/health_check_task.hpp"
#include "ui/tasks/logout_task.hpp"
#include "ui/tasks/node_refresh_task.hpp"
#include "ui/tasks/sign_in_task.hpp"

namespace velkar::ui {
namespace {

BackendAccess backend_of(const WindowState& state) {
  return BackendAccess{state.config.api_base_url, state.config.auth_token};
}

}  // namespace

WindowWorkers system_window_workers(SharedRefreshPoster poster) {
  WindowWorkers w;
  w.sign_in = [poster](SignInRequest request, const WindowState& state) {
    (void)start_sign_in_worker(std::move(request), state.shared.auth, poster);
  };
  w.health_check = [poster](const WindowState& state) {
    (void)start_health_check_worker(state.config.api_base_url, state.shared.account, poster);
  };
  w.account_refresh = [poster](const WindowState& state) {
    (void)start_account_refresh_worker({backend_of(state), state.selected_region}, state.shared.tunnel_status,
                                       state.shared.account, poster);
  };
  w.node_refresh = [poster](const WindowState& state) {
    (void)start_node_refresh_worker(state.selected_region, state.shared.account, poster);
  };
  w.logout = [](const WindowState& state) { (void)start_logout_worker(backend_of(state)); };
  w.save_settings = [](const ClientConfig& config) { return save_client_config(config); };
  w.now = [] { return std::chrono::steady_clock::now(); };
  return w;
}

std::optional<DemoAccount> demo_account_from_environment() {
  auto user = os::env_var("VELKAR_DEMO_USERNAME");
  auto password = os::env_var("VELKAR_DEMO_PASSWORD");
  if (!user || !password || user->empty() || password->empty()) return std::nullopt;
  return DemoAccount{std::move(*user), std::move(*password)};
}

}  // namespace velkar::ui
