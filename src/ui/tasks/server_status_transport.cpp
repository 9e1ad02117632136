/*
 * Wraps another transport and records in the account view what each exchange says about the
 * backend; the caller gets the inner reply unchanged.
 */
#include "ui/tasks/server_status_transport.hpp"

#include <mutex>

namespace velkar::ui {
namespace {

class ServerStatusTransport final : public HttpTransport {
 public:
  ServerStatusTransport(std::shared_ptr<const HttpTransport> inner, std::shared_ptr<AccountView> view)
      : inner_(std::move(inner)), view_(std::move(view)) {}

  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const override {
    auto reply = inner_->send(request);
    // A transport error sets Unreachable, and a 200 or a 404 sets Online. A 503 leaves the last
    // finding as it is. The lock is taken after send returns, so a slow request does not block
    // readers of the view.
    if (!reply || reply->status < 500) {
      std::lock_guard lock(view_->mutex);
      view_->server_status = reply ? ServerStatus::Online : ServerStatus::Unreachable;
    }
    return reply;
  }

 private:
  std::shared_ptr<const HttpTransport> inner_;
  std::shared_ptr<AccountView> view_;
};

}  // namespace

std::shared_ptr<const HttpTransport> server_status_transport(std::shared_ptr<const HttpTransport> inner,
                                                             std::shared_ptr<AccountView> view) {
  return std::make_shared<const ServerStatusTransport>(std::move(inner), std::move(view));
}

}  // namespace velkar::ui
