#pragma once
// A loopback server that accepts connections and sends a response head one
// byte at a time, every 200 ms, never ending it: each byte is progress, so only
// a limit on the whole exchange ends a client's wait. After about 60 s the
// server hangs up, so a client without such a limit fails instead of hanging.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velkar::testing {

class DripHeadersServer {
 public:
  DripHeadersServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~DripHeadersServer() {
    *stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : drips_) t.join();
    if (fd_ >= 0) ::close(fd_);
  }
  DripHeadersServer(const DripHeadersServer&) = delete;
  DripHeadersServer& operator=(const DripHeadersServer&) = delete;

  int port() const { return port_; }

 private:
  void accept_loop() {
    while (!*stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn >= 0) drips_.emplace_back([conn, stop = stop_] { drip(conn, *stop); });
    }
  }

  static void drip(int conn, const std::atomic<bool>& stop) {
    const std::string head = "HTTP/1.1 200 OK\r\nX-Drip: " + std::string(300, 'x');
    for (std::size_t i = 0; i < head.size() && !stop; ++i) {
      if (::send(conn, &head[i], 1, MSG_NOSIGNAL) != 1) break;
      for (int slice = 0; slice < 4 && !stop; ++slice) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(conn);
  }

  int fd_ = -1;
  int port_ = 0;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread acceptor_;
  std::vector<std::thread> drips_;
};

}  // namespace velkar::testing
