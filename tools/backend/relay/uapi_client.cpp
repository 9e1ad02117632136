/*
 * Talks to a WireGuard interface over its unix socket. uapi_set and uapi_get both go through
 * exchange, which opens a fresh connection, sends the whole request, reads up to the empty line
 * and accepts the reply if its last line is errno=0. No connection or state outlives a call, and
 * errors from exchange name the socket path.
 */
#include "relay/uapi_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/secrets.hpp"
#include "util/base64.hpp"

namespace velkar::backend {
namespace {

constexpr int kTimeoutMs = 3000;
constexpr std::size_t kSetReplyLimit = 4096;
// A "get" lists every peer (about 300 bytes each).
constexpr std::size_t kGetReplyLimit = 32u << 20;

// Closes the socket on whichever path exchange returns by. Copying is deleted because two owners
// would close the same descriptor twice.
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

std::string errno_text(const char* what) { return std::string(what) + " failed: " + std::strerror(errno); }

// The 3000 ms limit applies to one wait, not to the whole exchange. An error or hang-up on the
// socket also makes poll return above zero, so the send or recv that follows reports it.
bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, kTimeoutMs);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

// Sends the request and reads the reply up to its closing empty line.
std::expected<std::string, std::string> exchange(const std::string& socket_path, std::string_view request,
                                                 std::size_t reply_limit) {
  std::string where = "relay socket " + socket_path + ": ";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The length must stay below sizeof sun_path so that the zeroed address keeps a null after the
  // copied path.
  if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path) return std::unexpected(where + "bad path");
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(where + errno_text("socket"));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(where + errno_text("connect"));
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    if (!wait_for(fd.get(), POLLOUT)) return std::unexpected(where + "send timed out");
    // MSG_NOSIGNAL turns a closed connection into an EPIPE error; without it SIGPIPE would by
    // default end the process. A short send advances sent and the loop goes on with the rest.
    ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(where + errno_text("send"));
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buf[4096];
  auto failed = [&](std::string why) {
    wipe(reply);
    return std::unexpected(where + why);
  };
  while (!reply.ends_with("\n\n")) {
    // Tested before each read, so reply can pass the limit by up to one 4096-byte buffer.
    if (reply.size() > reply_limit) return failed("reply too long");
    if (!wait_for(fd.get(), POLLIN)) return failed("no reply");
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno_text("recv"));
    // End of stream without the empty line is not refused here: the status check below decides.
    if (n == 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  explicit_bzero(buf, sizeof buf);
  // The status is the reply's last line.
  std::string_view body(reply);
  while (body.ends_with('\n')) body.remove_suffix(1);
  auto line_start = body.rfind('\n');
  std::string_view last = line_start == std::string_view::npos ? body : body.substr(line_start + 1);
  if (!last.starts_with("errno=")) return failed("reply without errno");
  // The message copies at most 16 characters of the status before failed wipes the reply that last
  // points into.
  if (last != "errno=0") return failed("relay refused the change (" + std::string(last.substr(0, 16)) + ")");
  return reply;
}

}  // namespace

std::expected<void, std::string> uapi_set(const std::string& socket_path, std::string_view request) {
  auto reply = exchange(socket_path, request, kSetReplyLimit);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<std::string, std::string> uapi_get(const std::string& socket_path) {
  return exchange(socket_path, "get=1\n\n", kGetReplyLimit);
}

// Each byte gives two digits, high half first: 0xa7 becomes "a7", and 32 bytes become 64 digits.
std::expected<std::string, std::string> uapi_key_hex(std::string_view base64_key) {
  auto key = base64_decode(base64_key);
  if (!key || key->size() != 32) return std::unexpected("public key is not a base64 32-byte key");
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : *key) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
}

}  // namespace velkar::backend
