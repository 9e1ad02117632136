#pragma once
// TLS for the HTTP port, by OpenSSL. libssl is loaded (dlopen) and initialised
// at the first https exchange only: a program that talks plain http to a
// loopback backend never maps it, and the 4-5 MB it costs are paid only where
// TLS is used. The peer is always verified: its chain against the system's
// trust store (the hashed folder, /etc/ssl/certs on Debian; each root read when
// a chain needs it, not the whole bundle up front) or against ca_file when one
// is given, and its name (or IP address) against the URL's host.
#include <expected>
#include <memory>
#include <string>

#include "platform/linux/http_io_linux.hpp"

namespace velkar::os::http_io {

// Runs the handshake on a connected socket; the stream then reads and writes
// through TLS within the same limits.
std::expected<std::unique_ptr<Stream>, IoFailure> tls_stream(Socket socket, const std::string& host,
                                                             const char* ca_file, const Limits& limits);

}  // namespace velkar::os::http_io
