#pragma once
// A refused request: HTTP status, machine-readable code (the client's error
// vocabulary), a human-readable detail and an optional wait.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/strict_json.hpp"

namespace velkar::backend {

struct ApiFailure {
  int status = 400;
  std::string code;
  std::string message;
  std::optional<std::int64_t> retry_after_secs;
};

using ApiResult = std::expected<Json, ApiFailure>;

inline std::unexpected<ApiFailure> fail(int status, std::string code, std::string message) {
  return std::unexpected(ApiFailure{status, std::move(code), std::move(message), std::nullopt});
}

// Store failures carry no user data; the detail goes to the log, the client sees 500.
inline std::unexpected<ApiFailure> internal_failure(std::string detail) {
  return std::unexpected(ApiFailure{500, "internal_error", std::move(detail), std::nullopt});
}

inline Json failure_body(const ApiFailure& f) {
  Json body = {{"error", f.code}, {"message", f.message}};
  if (f.retry_after_secs) body["retry_after_secs"] = *f.retry_after_secs;
  return body;
}

}  // namespace velkar::backend
