/*
 * Opens a listening TCP socket in one pass: resolve the address, create the socket, set its
 * options, bind, listen, then record the endpoint with the port really bound. A failing step other
 * than setting an option returns its error as text. The descriptor has one owner at a time, with
 * -1 marking an object that owns none.
 */
#include "http/listen_socket.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>

namespace velkar::backend {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrInfo = std::unique_ptr<addrinfo, AddrInfoFree>;

// The resolver takes an IPv6 literal without brackets: "[::1]" becomes "::1", and other text
// passes unchanged.
std::string unbracketed(const std::string& address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    return address.substr(1, address.size() - 2);
  }
  return address;
}

std::expected<AddrInfo, std::string> resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  // getaddrinfo reports through its own codes, so errno_text does not fit here.
  if (rc != 0) return std::unexpected(std::string(gai_strerror(rc)));
  return AddrInfo(found);
}

// Asks the kernel, because with port 0 the number is known only after bind.
int bound_port(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

// Call it straight after the failing call, before anything else can overwrite errno.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

int max_listen_backlog() {
  long value = 0;
  std::ifstream in("/proc/sys/net/core/somaxconn");
  if (in >> value && value > 0) return value > INT_MAX ? INT_MAX : static_cast<int>(value);
  return SOMAXCONN;
}

std::expected<ListenSocket, std::string> ListenSocket::open(const std::string& address, int port) {
  std::string host = unbracketed(address);
  auto found = resolve(host, port);
  if (!found) return std::unexpected(found.error());
  // Only the first address found is tried.
  const addrinfo& a = *found->get();
  int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return std::unexpected(errno_text("socket"));
  // From here each early return closes the descriptor through this object.
  ListenSocket owner(fd, "");
  int one = 1;
  int zero = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Has to be set before bind to take effect.
  if (a.ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, a.ai_addr, a.ai_addrlen) != 0) return std::unexpected(errno_text("bind"));
  if (::listen(fd, max_listen_backlog()) != 0) return std::unexpected(errno_text("listen"));
  // A colon marks an IPv6 literal, which needs its brackets back: "::1" bound to 8080 gives
  // "[::1]:8080".
  bool v6_literal = host.find(':') != std::string::npos;
  owner.endpoint_ = (v6_literal ? "[" + host + "]" : host) + ":" + std::to_string(bound_port(fd));
  return owner;
}

// Leaves -1 behind, so the moved-from object closes nothing.
ListenSocket::ListenSocket(ListenSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), endpoint_(std::move(other.endpoint_)) {}

ListenSocket::~ListenSocket() {
  if (fd_ >= 0) ::close(fd_);
}

int ListenSocket::release() { return std::exchange(fd_, -1); }

}  // namespace velkar::backend
