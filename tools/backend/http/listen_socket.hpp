#pragma once
// The service's listening TCP socket, opened with the longest accept queue
// the system allows so that a burst of connections waits instead of being
// dropped. Owns its descriptor until release().
#include <expected>
#include <string>

namespace velkar::backend {

class ListenSocket {
 public:
  // address: an IPv4 or IPv6 literal (brackets allowed) or a host name; port 0
  // picks a free port. An IPv6 socket also takes IPv4 peers (dual stack).
  static std::expected<ListenSocket, std::string> open(const std::string& address, int port);

  ListenSocket(ListenSocket&& other) noexcept;
  ListenSocket& operator=(ListenSocket&&) = delete;
  ListenSocket(const ListenSocket&) = delete;
  ListenSocket& operator=(const ListenSocket&) = delete;
  ~ListenSocket();

  // "127.0.0.1:8080", "[::1]:8080": the address as given, with the bound port.
  const std::string& endpoint() const { return endpoint_; }
  // Hands the descriptor over; this object no longer closes it.
  int release();

 private:
  ListenSocket(int fd, std::string endpoint) : fd_(fd), endpoint_(std::move(endpoint)) {}
  int fd_ = -1;
  std::string endpoint_;
};

// net.core.somaxconn, or SOMAXCONN when it cannot be read.
int max_listen_backlog();

}  // namespace velkar::backend
