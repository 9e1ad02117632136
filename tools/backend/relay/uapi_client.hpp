#pragma once
// The UAPI of a userspace WireGuard interface: one request per connection on
// its unix socket, answered by lines that end with "errno=N" and an empty line.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace velkar::backend {

// A "set=1" request; succeeds when the interface answers errno=0.
std::expected<void, std::string> uapi_set(const std::string& socket_path, std::string_view request);

// A "get=1" request: the interface's whole configuration, its private key
// included, so the caller wipes the text once read.
std::expected<std::string, std::string> uapi_get(const std::string& socket_path);

// The hex form the UAPI uses for a base64 32-byte key.
std::expected<std::string, std::string> uapi_key_hex(std::string_view base64_key);

}  // namespace velkar::backend
