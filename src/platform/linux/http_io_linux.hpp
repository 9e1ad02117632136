#pragma once
// Socket input and output for the HTTP port. Every wait is bounded twice: by
// the limit of its phase without progress, and by the deadline of the whole
// exchange, so neither a silent nor a dripping server holds the caller longer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velkar::os::http_io {

using Clock = std::chrono::steady_clock;

struct IoFailure {
  bool deadline = false;  // the exchange's own limit passed (the caller words it)
  std::string why;
};

// The two limits each wait of one exchange obeys.
struct Limits {
  Clock::time_point deadline;     // of the whole exchange
  std::chrono::milliseconds phase;  // of one wait without progress
};

// A socket descriptor, closed when its owner goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Fails once the exchange's deadline has passed: a peer that keeps data coming
// never lets a wait run into it.
std::expected<void, IoFailure> check_deadline(const Limits& limits);

// Waits until fd is ready for `events` (POLLIN, POLLOUT) within the limits.
std::expected<void, IoFailure> wait_ready(int fd, short events, const Limits& limits);

// Resolves host (a name, an IPv4 address or a bracketed IPv6 literal) and
// connects to the first of its addresses that accepts; resolving and connecting
// together take at most limits.phase. The socket is non-blocking.
std::expected<Socket, IoFailure> connect_tcp(const std::string& host, std::uint16_t port, const Limits& limits);

// The connection one exchange talks over: plain, or TLS (http_tls_linux).
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::expected<void, IoFailure> write_all(std::string_view bytes) = 0;
  // How many bytes were read into buffer; 0 once the peer has closed.
  virtual std::expected<std::size_t, IoFailure> read_some(std::span<char> buffer) = 0;
};

std::unique_ptr<Stream> plain_stream(Socket socket, const Limits& limits);

}  // namespace velkar::os::http_io
