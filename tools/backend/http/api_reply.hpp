#pragma once
// The JSON replies of the API: the record on success, {"error", "message"} on
// refusal, with Retry-After when a wait is known.
#include "http/api_failure.hpp"
#include "http/http_exchange.hpp"

namespace velkar::backend {

HttpReply api_reply(const ApiResult& result);
// Server failures (5xx) are logged with their detail; a 500 shows none of it.
HttpReply failure_reply(const ApiFailure& failure);

}  // namespace velkar::backend
