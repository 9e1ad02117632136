#include "ui/tasks/sign_in_task.hpp"

#include <expected>
#include <string_view>

#include "api_client/api_client.hpp"
#include "ui/tasks/detached_thread.hpp"
#include "ui/tasks/post_refresh.hpp"
#include "ui/tasks/retry_deadline.hpp"

namespace velkar::ui {
namespace {

// The backend wants some display name for an invite; the form may leave it blank.
constexpr std::string_view kDefaultDisplayName = "Gamer";

std::expected<RedeemResp, ApiError> ask_backend(const SignInRequest& request, const ApiClient& api) {
  switch (request.mode) {
    case SignInMode::Register:
      return api.register_account(request.first, request.second, request.third);
    case SignInMode::Redeem:
      return api.redeem(request.second, request.first.empty() ? kDefaultDisplayName : request.first);
    case SignInMode::SignIn:
      break;
  }
  return api.login(request.first, request.second);
}

SignInOutcome outcome_of(RedeemResp reply, SignInMode mode) {
  SignInOutcome outcome;
  outcome.token = std::move(reply.token);
  outcome.user_name = std::move(reply.user.username);
  outcome.display_name = std::move(reply.user.display_name);
  outcome.balance_secs = reply.user.balance_secs;
  outcome.registration = mode == SignInMode::Register;
  return outcome;
}

void record_result(AuthTask& task, std::uint64_t generation, std::expected<RedeemResp, ApiError> reply,
                   SignInMode mode, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(task.mutex);
  // The form was reset (sign-out, offline mode) while the request ran: the reply
  // belongs to a form that no longer exists, and its busy flag to a newer request.
  if (task.generation != generation) return;
  task.busy = false;
  if (reply) {
    task.outcome = outcome_of(std::move(*reply), mode);
    return;
  }
  task.message = std::move(reply.error().message);
  if (reply.error().rate_limited) task.retry_deadline = retry_deadline(now, reply.error().retry_after_secs);
}

}  // namespace

std::optional<std::uint64_t> begin_sign_in(AuthTask& task, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(task.mutex);
  if (task.busy) return std::nullopt;
  if (task.retry_deadline && now < *task.retry_deadline) return std::nullopt;
  task.busy = true;
  task.message.clear();
  task.outcome.reset();
  task.retry_deadline.reset();
  return task.generation;
}

void sign_in_worker(SignInRequest request, std::uint64_t generation, std::shared_ptr<AuthTask> task,
                    SharedRefreshPoster poster, const TaskDeps& deps) {
  const ApiClient api(request.base_url, {}, deps.transport);
  auto reply = ask_backend(request, api);
  // The wait counts from when the reply arrived, not from when the request left.
  record_result(*task, generation, std::move(reply), request.mode, deps.now());
  post_refresh(poster);
}

bool start_sign_in_worker(SignInRequest request, std::shared_ptr<AuthTask> task, SharedRefreshPoster poster,
                          TaskDeps deps) {
  const auto generation = begin_sign_in(*task, deps.now());
  if (!generation) return false;
  if (spawn_detached([=] { sign_in_worker(request, *generation, task, poster, deps); })) return true;
  std::lock_guard lock(task->mutex);
  if (task->generation == *generation) task->busy = false;
  return false;
}

}  // namespace velkar::ui
