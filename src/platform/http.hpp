#pragma once
// The platform's HTTP/1.1 exchange (WinHTTP on Windows; on Linux a socket of its
// own, http-parser, and OpenSSL loaded for https only).
// Each call opens and closes everything it uses: no state between calls,
// re-entrant, blocking for at most the resolve/connect/send/receive timeouts.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "http/http_types.hpp"

namespace velkar::os {

std::expected<HttpResponse, std::string> http_request(const HttpRequest& request);

// Linux build only: the same exchange trusting the CA certificates in ca_file in
// place of the system's store (lets tests run HTTPS against a CA made on the fly).
std::expected<HttpResponse, std::string> http_request_trusting(const HttpRequest& request,
                                                               const std::filesystem::path& ca_file);

}  // namespace velkar::os
