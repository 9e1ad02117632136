#pragma once
// Signing in, registering or redeeming a Beta invite code from the sign-in form,
// away from the window thread; the result lands in AuthTask.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/refresh_poster.hpp"
#include "ui/shared_records.hpp"
#include "ui/tasks/task_deps.hpp"

namespace velkar::ui {

// The form's three fields, trimmed by the form:
//   SignIn:   first = user name,    second = password,    third unused
//   Register: first = user name,    second = password,    third = invite code
//   Redeem:   first = display name (may be empty), second = invite code, third unused
struct SignInRequest {
  SignInMode mode = SignInMode::SignIn;
  std::string base_url;
  std::string first;
  std::string second;
  std::string third;
};

// The starter's own step, on the window thread. Refused (nullopt, nothing changed)
// while a request is busy or the backend's retry deadline is still ahead of
// `now`. Otherwise busy = true, message, outcome and deadline cleared, and the
// generation the result will belong to.
std::optional<std::uint64_t> begin_sign_in(AuthTask& task, std::chrono::steady_clock::time_point now);

// The request itself, on the calling thread. Writes busy = false and either the
// outcome or the message (plus a retry deadline when rate-limited), unless the
// form was reset since `generation`; posts a refresh either way.
void sign_in_worker(SignInRequest request, std::uint64_t generation, std::shared_ptr<AuthTask> task,
                    SharedRefreshPoster poster, const TaskDeps& deps);

// begin_sign_in, then sign_in_worker on a detached thread. False when refused
// or no thread could be started (the record is then as before).
bool start_sign_in_worker(SignInRequest request, std::shared_ptr<AuthTask> task, SharedRefreshPoster poster,
                          TaskDeps deps = {});

}  // namespace velkar::ui
