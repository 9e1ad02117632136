/*
 * Copies the shared sign-in and account records into a plain view, so painting needs no lock.
 */
#include "ui/sign_in_screen.hpp"

namespace velkar::ui {

SignInView sign_in_view(const WindowState& state, std::chrono::steady_clock::time_point now) {
  SignInView view;
  view.now = now;
  {
    // The block frees this mutex before the account's is taken, so they are not held together.
    std::lock_guard lock(state.shared.auth->mutex);
    view.message = state.shared.auth->message;
    view.busy = state.shared.auth->busy;
    view.retry_deadline = state.shared.auth->retry_deadline;
  }
  std::lock_guard lock(state.shared.account->mutex);
  view.server_status = state.shared.account->server_status;
  return view;
}

}  // namespace velkar::ui
