/*
 * Turns API results into HTTP replies, with refusals going through failure_reply, which also does
 * the logging.
 */
#include "http/api_reply.hpp"

#include "common/backend_log.hpp"

namespace velkar::backend {
namespace {

// Invalid UTF-8 is replaced, where the strict setting would make dump throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

HttpReply api_reply(const ApiResult& result) {
  if (!result) return failure_reply(result.error());
  return HttpReply{200, dump(*result), {}};
}

HttpReply failure_reply(const ApiFailure& failure) {
  if (failure.status >= 500) log_line("request failed: " + failure.code + ": " + failure.message);
  // Masking a copy leaves the caller's failure intact; a 503 keeps its message.
  ApiFailure shown = failure;
  if (failure.status == 500) shown.message = "internal error";
  HttpReply reply{failure.status, dump(failure_body(shown)), {}};
  if (failure.retry_after_secs) reply.headers.emplace_back("Retry-After", std::to_string(*failure.retry_after_secs));
  return reply;
}

}  // namespace velkar::backend
