#pragma once
// Turning a refused backend reply into the user's message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkar {

struct ApiError {
  bool rate_limited = false;           // exactly when the status was 429
  std::uint64_t retry_after_secs = 60; // 60 when no hint was found
  std::string message;                 // Thai (or diagnostic) text to show
  std::uint32_t status = 0;            // 0: no response; 200: unreadable success reply
};

// The message for a failed reply; wait_known/wait_secs come from the caller
// (the transport's Retry-After hint).
std::string api_error_message(std::uint32_t status, std::string_view body, bool wait_known,
                              std::uint64_t wait_secs);

// The structured error of sign-in, registration and redemption.
ApiError to_api_error(std::uint32_t status, std::string_view body,
                      std::optional<std::uint32_t> retry_hint);

}  // namespace velkar
