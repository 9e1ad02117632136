#pragma once
// Reading a request body as one JSON object. A refusal says where the body
// went wrong, never what it held: bodies carry passwords.
#include <expected>
#include <string_view>

#include "http/api_failure.hpp"

namespace velkar::backend {

std::expected<Json, ApiFailure> read_body_object(std::string_view body);

}  // namespace velkar::backend
