#include "relay/uapi_relay_hook.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/base64.hpp"

namespace velkar::backend {
namespace {

constexpr int kTimeoutMs = 3000;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::expected<std::string, std::string> key_hex(std::string_view public_key) {
  auto key = base64_decode(public_key);
  if (!key || key->size() != 32) return std::unexpected("client public key is not a base64 32-byte key");
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : *key) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
}

std::string errno_text(const char* what) { return std::string(what) + " failed: " + std::strerror(errno); }

bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, kTimeoutMs);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

}  // namespace

std::expected<std::string, std::string> uapi_add_peer_request(std::string_view public_key, std::string_view tunnel_ip) {
  auto hex = key_hex(public_key);
  if (!hex) return std::unexpected(hex.error());
  // replace_allowed_ips comes first: the requests are applied line by line.
  return "set=1\npublic_key=" + *hex + "\nreplace_allowed_ips=true\nallowed_ip=" + std::string(tunnel_ip) + "/32\n\n";
}

std::expected<std::string, std::string> uapi_remove_peer_request(std::string_view public_key) {
  auto hex = key_hex(public_key);
  if (!hex) return std::unexpected(hex.error());
  return "set=1\npublic_key=" + *hex + "\nremove=true\n\n";
}

std::expected<void, std::string> UapiRelayHook::add_peer(std::string_view public_key, std::string_view tunnel_ip) {
  auto request = uapi_add_peer_request(public_key, tunnel_ip);
  if (!request) return std::unexpected(request.error());
  return transact(*request);
}

std::expected<void, std::string> UapiRelayHook::remove_peer(std::string_view public_key) {
  auto request = uapi_remove_peer_request(public_key);
  if (!request) return std::unexpected(request.error());
  return transact(*request);
}

std::expected<void, std::string> UapiRelayHook::transact(const std::string& request) {
  std::string where = "relay socket " + socket_path_ + ": ";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path_.empty() || socket_path_.size() >= sizeof addr.sun_path) return std::unexpected(where + "bad path");
  std::memcpy(addr.sun_path, socket_path_.data(), socket_path_.size());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(where + errno_text("socket"));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(where + errno_text("connect"));
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!wait_for(fd.get(), POLLOUT)) return std::unexpected(where + "send timed out");
    ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(where + errno_text("send"));
    sent += static_cast<std::size_t>(n);
  }
  // The reply ends with an empty line; it carries "errno=0" on success.
  std::string reply;
  char buf[512];
  while (reply.find("\n\n") == std::string::npos) {
    if (reply.size() > 4096) return std::unexpected(where + "reply too long");
    if (!wait_for(fd.get(), POLLIN)) return std::unexpected(where + "no reply");
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(where + errno_text("recv"));
    if (n == 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  auto pos = reply.find("errno=");
  if (pos == std::string::npos) return std::unexpected(where + "reply without errno");
  std::string code = reply.substr(pos + 6, reply.find('\n', pos) - pos - 6);
  if (code != "0") return std::unexpected(where + "relay refused the change (errno=" + code + ")");
  return {};
}

RelayHookFactory default_relay_hooks() {
  return [](const Node& node) -> std::unique_ptr<RelayHook> {
    if (node.uapi_socket.empty()) return nullptr;
    return std::make_unique<UapiRelayHook>(node.uapi_socket);
  };
}

}  // namespace velkar::backend
