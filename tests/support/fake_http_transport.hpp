/*
 * Stands in for the network: each send() records the request, then returns a scripted result
 * without any I/O. A reply set for the request's path wins over the general one, and either may be
 * an error text. One mutex guards the scripts and the record, so a test can change replies while
 * other threads are sending.
 */
#pragma once
// A scripted HttpTransport for tests of code that talks to the backend: answers
// with a fixed reply (or failure text), or one per endpoint path, and records
// every request it was given.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api_client/http_transport.hpp"

namespace velkar::testing {

class FakeHttpTransport final : public HttpTransport {
 public:
  static std::shared_ptr<FakeHttpTransport> replying(std::uint32_t status, std::string body,
                                                     std::optional<std::uint32_t> retry_after = std::nullopt) {
    auto fake = std::make_shared<FakeHttpTransport>();
    fake->reply_ = HttpResponse{status, std::move(body), retry_after};
    return fake;
  }
  static std::shared_ptr<FakeHttpTransport> failing(std::string text) {
    auto fake = std::make_shared<FakeHttpTransport>();
    fake->reply_ = std::unexpected(std::move(text));
    return fake;
  }

  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // Matches the whole path exactly and ignores the method, so GET and POST to one path share a
    // reply.
    if (auto by_path = replies_by_path_.find(request.path); by_path != replies_by_path_.end()) return by_path->second;
    return reply_;
  }

  void set_reply_for(const std::string& path, std::expected<HttpResponse, std::string> reply) {
    std::lock_guard lock(mutex_);
    replies_by_path_.insert_or_assign(path, std::move(reply));
  }

  void set_reply(std::expected<HttpResponse, std::string> reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  // Returns a copy, so the caller can inspect it without the lock while further requests arrive.
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Mutable because send() is const in the interface but still has to lock and record.
  mutable std::mutex mutex_;
  mutable std::vector<HttpRequest> requests_;
  std::expected<HttpResponse, std::string> reply_ = HttpResponse{200, "{}", std::nullopt};
  std::map<std::string, std::expected<HttpResponse, std::string>> replies_by_path_;
};

}  // namespace velkar::testing
