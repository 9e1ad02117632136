/*
 * Opens TCP connections and moves bytes over them, with each wait bounded by a phase limit and by
 * the deadline of the whole exchange. connect_tcp resolves the name and tries the addresses in
 * turn, all within one phase. plain_stream then takes over the connected socket. Sockets are
 * non-blocking: a send or receive that cannot proceed goes to wait_ready, which starts a fresh
 * phase. The flag in IoFailure is true only when the exchange's deadline has passed.
 */
#include "platform/linux/http_io_linux.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace velkar::os::http_io {
namespace {

using std::chrono::milliseconds;

// Milliseconds poll may wait: the phase's limit, or what is left of the
// exchange (rounded up, so the wait does not end a moment short of it).
int wait_budget_ms(const Limits& limits, Clock::time_point phase_end) {
  const auto end = std::min(limits.deadline, phase_end);
  const auto left = std::chrono::ceil<milliseconds>(end - Clock::now()).count();
  // With 2.3 ms left, the rounding above gives 3. A time already past becomes 0, since poll takes
  // a negative value as forever, and the upper bound keeps the cast within int.
  return static_cast<int>(std::clamp<long long>(left, 0, 3600000));
}

// The clock decides the flag: a phase that ran out while the exchange still has time gives false.
IoFailure expired(const Limits& limits, std::string why) {
  return IoFailure{Clock::now() >= limits.deadline, std::move(why)};
}

// Owns a getaddrinfo result; copying is off so that the list is freed once.
struct AddressList {
  addrinfo* head = nullptr;
  AddressList() = default;
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  ~AddressList() {
    if (head) ::freeaddrinfo(head);
  }
};

// A name lookup that may outlive the caller's wait: glibc's resolver cannot be
// interrupted, so it runs on a thread of its own that owns this state with the
// caller; whichever lets go last frees it.
struct Lookup {
  // Guards the fields below while the lookup thread may still write them.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  int rc = 0;
  AddressList list;
};

// Asks for IPv4 and IPv6 alike; naming the stream type avoids repeated entries for other socket
// types.
addrinfo lookup_hints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  return hints;
}

std::expected<std::shared_ptr<Lookup>, IoFailure> resolve(const std::string& name, const std::string& port,
                                                           const Limits& limits, Clock::time_point phase_end) {
  auto lookup = std::make_shared<Lookup>();
  // An address literal needs no resolver.
  const addrinfo numeric = lookup_hints(AI_NUMERICHOST);
  if (::getaddrinfo(name.c_str(), port.c_str(), &numeric, &lookup->list.head) == 0) return lookup;
  // A failed call leaves no list to own, so the pointer is cleared before the destructor could act
  // on it.
  lookup->list.head = nullptr;
  try {
    // The name and port are captured as copies because the caller may time out and return while
    // the thread still runs.
    std::thread([lookup, name, port] {
      const addrinfo hints = lookup_hints(AI_ADDRCONFIG);
      addrinfo* head = nullptr;
      // The slow call works on locals without the lock; holding it would keep the caller from
      // waking at its time limit.
      const int rc = ::getaddrinfo(name.c_str(), port.c_str(), &hints, &head);
      const std::scoped_lock lock(lookup->mutex);
      lookup->rc = rc;
      lookup->list.head = head;
      lookup->done = true;
      lookup->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(IoFailure{false, "could not start the name lookup"});
  }
  std::unique_lock lock(lookup->mutex);
  // The predicate also covers a lookup that finished before this wait began. After a timeout the
  // thread carries on with its own share of the state.
  if (!lookup->done_cv.wait_until(lock, std::min(limits.deadline, phase_end), [&] { return lookup->done; })) {
    return std::unexpected(expired(limits, fmt::format("resolving {} timed out", name)));
  }
  if (lookup->rc != 0) {
    return std::unexpected(IoFailure{false, fmt::format("could not resolve host {} ({})", name, ::gai_strerror(lookup->rc))});
  }
  // Once done is set the thread writes nothing more, so the list can be read without the lock.
  return lookup;
}

// One connect attempt; its error text when it failed.
std::expected<Socket, IoFailure> connect_one(const addrinfo& ai, const Limits& limits, Clock::time_point phase_end) {
  // Non-blocking, so that connect returns at once and the wait for it can be limited.
  Socket socket(::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (socket.fd() < 0) return std::unexpected(IoFailure{false, fmt::format("socket failed ({})", std::strerror(errno))});
  if (::connect(socket.fd(), ai.ai_addr, ai.ai_addrlen) == 0) return socket;
  if (errno != EINPROGRESS) return std::unexpected(IoFailure{false, std::strerror(errno)});
  pollfd p{socket.fd(), POLLOUT, 0};
  int ready;
  // A signal restarts the poll with the time recomputed, so interruptions do not lengthen the
  // attempt.
  while ((ready = ::poll(&p, 1, wait_budget_ms(limits, phase_end))) < 0 && errno == EINTR) {
  }
  if (ready == 0) return std::unexpected(expired(limits, "connection timed out"));
  // A socket turns ready when the connect fails as well as when it succeeds; SO_ERROR tells which.
  // errno is used only when poll or getsockopt itself failed.
  int error = 0;
  socklen_t len = sizeof error;
  if (ready < 0 || ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
  if (error != 0) return std::unexpected(IoFailure{false, std::strerror(error)});
  return socket;
}

// Owns the socket and keeps a copy of the limits, so one deadline spans all reads and writes on
// the stream.
class PlainStream final : public Stream {
 public:
  PlainStream(Socket socket, const Limits& limits) : socket_(std::move(socket)), limits_(limits) {}

  std::expected<void, IoFailure> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // Checked before each send: a peer that takes a few bytes at a time renews the phase with
      // each wait, but cannot push the exchange past its deadline.
      if (auto in_time = check_deadline(limits_); !in_time) return in_time;
      // The flag makes a closed connection show as an EPIPE error instead of raising SIGPIPE. The
      // call may take only part of the bytes, and the loop sends the rest.
      const ssize_t n = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return std::unexpected(IoFailure{false, fmt::format("send failed ({})", std::strerror(errno))});
      }
      if (auto ready = wait_ready(socket_.fd(), POLLOUT, limits_); !ready) return std::unexpected(ready.error());
    }
    return {};
  }

  // Returns as soon as some bytes are there, without filling the buffer. With a non-empty buffer,
  // 0 means the peer has closed its sending side.
  std::expected<std::size_t, IoFailure> read_some(std::span<char> buffer) override {
    if (auto in_time = check_deadline(limits_); !in_time) return std::unexpected(in_time.error());
    for (;;) {
      const ssize_t n = ::recv(socket_.fd(), buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return std::unexpected(IoFailure{false, fmt::format("recv failed ({})", std::strerror(errno))});
      }
      if (auto ready = wait_ready(socket_.fd(), POLLIN, limits_); !ready) return std::unexpected(ready.error());
    }
  }

 private:
  Socket socket_;
  Limits limits_;
};

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes the descriptor held so far and leaves the other at -1, so its destructor closes nothing.
// Without the self check, a self-move would close the socket it should keep.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::expected<void, IoFailure> check_deadline(const Limits& limits) {
  if (Clock::now() < limits.deadline) return {};
  return std::unexpected(IoFailure{true, "timed out"});
}

std::expected<void, IoFailure> wait_ready(int fd, short events, const Limits& limits) {
  // Fixed before the loop so that interrupted polls share one phase. Each call sets a new one,
  // which makes the limit a time without progress.
  const auto phase_end = Clock::now() + limits.phase;
  pollfd p{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, wait_budget_ms(limits, phase_end));
    if (ready > 0) return {};  // errors and hang-ups show in the call that follows
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(IoFailure{false, fmt::format("poll failed ({})", std::strerror(errno))});
    return std::unexpected(expired(
        limits, fmt::format("no progress for {} s (timed out)",
                            std::chrono::duration_cast<std::chrono::seconds>(limits.phase).count())));
  }
}

std::expected<Socket, IoFailure> connect_tcp(const std::string& host, std::uint16_t port, const Limits& limits) {
  // One phase covers the lookup and all the connects: of 10 s, a lookup of 4 s leaves 6 s for all
  // the addresses together.
  const auto phase_end = Clock::now() + limits.phase;
  // An IPv6 literal may come in brackets, which getaddrinfo does not accept: "[::1]" becomes
  // "::1".
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  const std::string name = bracketed ? host.substr(1, host.size() - 2) : host;
  auto lookup = resolve(name, std::to_string(port), limits, phase_end);
  if (!lookup) return std::unexpected(lookup.error());
  // Stands only if the list is empty; otherwise the last address tried supplies the error.
  IoFailure last{false, fmt::format("no address for host {}", name)};
  for (const addrinfo* ai = (*lookup)->list.head; ai != nullptr; ai = ai->ai_next) {
    auto socket = connect_one(*ai, limits, phase_end);
    if (socket) return socket;
    last = socket.error();
    // With the time used up, another address could only replace the error with a timeout of its
    // own.
    if (Clock::now() >= std::min(limits.deadline, phase_end)) break;
  }
  // Timeout texts pass unchanged, while "Connection refused" becomes "could not connect:
  // Connection refused". The test is on the wording, so the timeout messages above must keep
  // "timed out".
  if (last.why.find("timed out") == std::string::npos) last.why = fmt::format("could not connect: {}", last.why);
  return std::unexpected(last);
}

std::unique_ptr<Stream> plain_stream(Socket socket, const Limits& limits) {
  return std::make_unique<PlainStream>(std::move(socket), limits);
}

}  // namespace velkar::os::http_io
