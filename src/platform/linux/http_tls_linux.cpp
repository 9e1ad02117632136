/*
 * Runs an exchange over TLS with an OpenSSL that is loaded when the first stream is asked for.
 * tls_stream fetches the shared function table, wraps the connected socket in a TlsStream and
 * hands it out only after the handshake has succeeded. Handshake, write_all and read_some each try
 * the OpenSSL call first; when it does not complete, wait_for either waits for the socket within
 * the limits or turns the error into text. This relies on the socket being non-blocking. SIGPIPE
 * is blocked per thread, so a stream must be created, used and destroyed on the same thread.
 */
#include "platform/linux/http_tls_linux.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velkar::os::http_io {
namespace {

// The OpenSSL calls this file makes, typed from OpenSSL's own headers and
// resolved in the library loaded at run time.
struct OpenSsl {
  decltype(&::OPENSSL_init_ssl) init_ssl;
  decltype(&::TLS_client_method) client_method;
  decltype(&::SSL_CTX_new) ctx_new;
  decltype(&::SSL_CTX_free) ctx_free;
  // SSL_CTX_set_min_proto_version and SSL_set_tlsext_host_name are macros without a symbol to
  // resolve; this function and SSL_ctrl below are what they call.
  decltype(&::SSL_CTX_ctrl) ctx_ctrl;
  decltype(&::SSL_CTX_set_verify) ctx_set_verify;
  decltype(&::SSL_CTX_set_default_verify_dir) ctx_default_verify_dir;
  decltype(&::SSL_CTX_load_verify_file) ctx_load_verify_file;
  decltype(&::SSL_new) ssl_new;
  decltype(&::SSL_free) ssl_free;
  decltype(&::SSL_set_fd) set_fd;
  decltype(&::SSL_ctrl) ssl_ctrl;
  decltype(&::SSL_set1_host) set1_host;
  decltype(&::SSL_set_hostflags) set_hostflags;
  decltype(&::SSL_get0_param) get0_param;
  decltype(&::X509_VERIFY_PARAM_set1_ip_asc) param_set1_ip_asc;
  decltype(&::SSL_connect) connect;
  decltype(&::SSL_read) read;
  decltype(&::SSL_write) write;
  decltype(&::SSL_shutdown) shutdown;
  decltype(&::SSL_get_error) get_error;
  decltype(&::SSL_get_verify_result) get_verify_result;
  decltype(&::X509_verify_cert_error_string) verify_error_string;
  decltype(&::ERR_get_error) err_get;
  decltype(&::ERR_clear_error) err_clear;
  decltype(&::ERR_error_string_n) err_string;
};

// Fn is deduced from the field, so the address takes whatever type the field has. A name paired
// with the wrong field still compiles; the two must be kept matching by hand.
template <typename Fn>
bool resolve_symbol(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(library, name));
  return fn != nullptr;
}

std::expected<OpenSsl, std::string> load_openssl() {
  // By its soname only: a program with file capabilities runs in secure mode,
  // where the loader searches the system's folders alone.
  void* library = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::unexpected(fmt::format("TLS library not available ({})", ::dlerror()));
  // Never closed: OpenSSL keeps per-thread state that must outlive every call.
  OpenSsl s{};
  // The chain stops at the first missing symbol, so dlerror below names that one. The X509 and ERR
  // functions belong to libcrypto; dlsym finds them because it also searches the libraries that
  // libssl depends on.
  const bool all =
      resolve_symbol(library, "OPENSSL_init_ssl", s.init_ssl) &&
      resolve_symbol(library, "TLS_client_method", s.client_method) &&
      resolve_symbol(library, "SSL_CTX_new", s.ctx_new) && resolve_symbol(library, "SSL_CTX_free", s.ctx_free) &&
      resolve_symbol(library, "SSL_CTX_ctrl", s.ctx_ctrl) &&
      resolve_symbol(library, "SSL_CTX_set_verify", s.ctx_set_verify) &&
      resolve_symbol(library, "SSL_CTX_set_default_verify_dir", s.ctx_default_verify_dir) &&
      resolve_symbol(library, "SSL_CTX_load_verify_file", s.ctx_load_verify_file) &&
      resolve_symbol(library, "SSL_new", s.ssl_new) && resolve_symbol(library, "SSL_free", s.ssl_free) &&
      resolve_symbol(library, "SSL_set_fd", s.set_fd) && resolve_symbol(library, "SSL_ctrl", s.ssl_ctrl) &&
      resolve_symbol(library, "SSL_set1_host", s.set1_host) &&
      resolve_symbol(library, "SSL_set_hostflags", s.set_hostflags) &&
      resolve_symbol(library, "SSL_get0_param", s.get0_param) &&
      resolve_symbol(library, "X509_VERIFY_PARAM_set1_ip_asc", s.param_set1_ip_asc) &&
      resolve_symbol(library, "SSL_connect", s.connect) && resolve_symbol(library, "SSL_read", s.read) &&
      resolve_symbol(library, "SSL_write", s.write) && resolve_symbol(library, "SSL_shutdown", s.shutdown) &&
      resolve_symbol(library, "SSL_get_error", s.get_error) &&
      resolve_symbol(library, "SSL_get_verify_result", s.get_verify_result) &&
      resolve_symbol(library, "X509_verify_cert_error_string", s.verify_error_string) &&
      resolve_symbol(library, "ERR_get_error", s.err_get) && resolve_symbol(library, "ERR_clear_error", s.err_clear) &&
      resolve_symbol(library, "ERR_error_string_n", s.err_string);
  if (!all) return std::unexpected(fmt::format("TLS library incomplete ({})", ::dlerror()));
  // No exit-time clean-up: a detached thread may still be inside a TLS call
  // when the program returns from main.
  if (s.init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) return std::unexpected(std::string("TLS library init failed"));
  return s;
}

// Loaded by the first https exchange, then shared read-only by every thread.
const std::expected<OpenSsl, std::string>& openssl() {
  // Initialised once even when several threads arrive together. A failed load is kept too: later
  // calls get the same error and do not try again.
  static const std::expected<OpenSsl, std::string> loaded = load_openssl();
  return loaded;
}

// OpenSSL writes to the socket with write(2), which raises SIGPIPE on a
// connection the peer reset. Blocked on this thread while a stream lives; one
// raised meanwhile is taken off again, so the program never sees it.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending belongs to the caller, and the destructor must leave it in place.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
  }
  ~SigpipeBlocked() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Taken off before the old mask returns: a signal still pending at that moment would be
    // delivered, and by default SIGPIPE ends the program. One successful wait is enough, since
    // pending signals of this kind do not queue.
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      // A zero timeout makes sigtimedwait return at once if the signal has gone meanwhile; only an
      // interruption repeats the call.
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    // Puts the former mask back instead of unblocking SIGPIPE, so a caller that had it blocked
    // keeps it blocked.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t old_{};
  bool was_pending_ = false;
};

// The deleters carry the function table because the free functions are reachable only through it.
struct CtxFree {
  const OpenSsl* s;
  void operator()(SSL_CTX* ctx) const { s->ctx_free(ctx); }
};
struct SslFree {
  const OpenSsl* s;
  void operator()(SSL* ssl) const { s->ssl_free(ssl); }
};

bool is_address_literal(const std::string& name) {
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1;
}

class TlsStream final : public Stream {
 public:
  // Makes no OpenSSL call yet. ctx_ and ssl_ stay null until handshake, which must succeed before
  // write_all or read_some.
  TlsStream(const OpenSsl& s, Socket socket, const Limits& limits)
      : s_(s), socket_(std::move(socket)), limits_(limits), ctx_(nullptr, CtxFree{&s}), ssl_(nullptr, SslFree{&s}) {}

  ~TlsStream() override {
    // A close_notify when it can go at once; the exchange is over either way.
    if (ssl_ && handshaken_) {
      s_.err_clear();
      (void)s_.shutdown(ssl_.get());
    }
  }

  // Settings go on the context first, because an SSL object takes them over when it is created;
  // changing the context after ssl_new would not reach this connection.
  std::expected<void, IoFailure> handshake(const std::string& host, const char* ca_file) {
    ctx_.reset(s_.ctx_new(s_.client_method()));
    if (!ctx_) return failure("TLS set-up failed");
    // Makes SSL_connect fail on a certificate that does not verify; without it a client would
    // carry on with the handshake.
    s_.ctx_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    if (s_.ctx_ctrl(ctx_.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1) {
      return failure("TLS set-up failed");
    }
    // A ca_file replaces the default directory, it does not add to it.
    const int trusted = ca_file ? s_.ctx_load_verify_file(ctx_.get(), ca_file) : s_.ctx_default_verify_dir(ctx_.get());
    if (trusted != 1) return failure("could not read the trusted certificates");
    ssl_.reset(s_.ssl_new(ctx_.get()));
    // SSL_set_fd does not take over the descriptor; socket_ still closes it.
    if (!ssl_ || s_.set_fd(ssl_.get(), socket_.fd()) != 1) return failure("TLS set-up failed");

    // inet_pton and the certificate check want the bare address: "[::1]" has 5 characters, so
    // substr(1, 3) gives "::1".
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    const std::string name = bracketed ? host.substr(1, host.size() - 2) : host;
    if (is_address_literal(name)) {
      // An address is checked against the certificate's IP entries; it has no SNI.
      if (s_.param_set1_ip_asc(s_.get0_param(ssl_.get()), name.c_str()) != 1) return failure("TLS set-up failed");
    } else {
      s_.set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      // Two separate uses of the name: set1_host has it checked against the certificate, while the
      // ctrl call sends it as SNI so that the server can pick the right certificate.
      if (s_.set1_host(ssl_.get(), name.c_str()) != 1 ||
          s_.ssl_ctrl(ssl_.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                      const_cast<char*>(name.c_str())) != 1) {
        return failure("TLS set-up failed");
      }
    }
    for (;;) {
      // SSL_get_error also looks at this thread's error queue. A leftover entry would make a call
      // that merely wants to wait look like a failure, so the queue is emptied before each
      // attempt.
      s_.err_clear();
      const int rc = s_.connect(ssl_.get());
      if (rc == 1) break;
      if (auto waited = wait_for(rc, "TLS handshake failed"); !waited) return std::unexpected(waited.error());
    }
    handshaken_ = true;
    return {};
  }

  std::expected<void, IoFailure> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // Writes that keep succeeding never reach wait_for, so the deadline is checked here on each
      // round.
      if (auto in_time = check_deadline(limits_); !in_time) return in_time;
      s_.err_clear();
      // SSL_write takes an int, so large requests go in slices of at most 1048576 bytes: 3000000
      // bytes go as two full slices and one of 902848.
      const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
      const int rc = s_.write(ssl_.get(), bytes.data(), chunk);
      if (rc > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(rc));
        continue;
      }
      // OpenSSL wants an unfinished write repeated with the same data. bytes is left untouched
      // here, so the next round passes the same pointer and length.
      if (auto waited = wait_for(rc, "TLS send failed"); !waited) return std::unexpected(waited.error());
    }
    return {};
  }

  std::expected<std::size_t, IoFailure> read_some(std::span<char> buffer) override {
    if (auto in_time = check_deadline(limits_); !in_time) return std::unexpected(in_time.error());
    for (;;) {
      s_.err_clear();
      // Reads before waiting, since OpenSSL may already hold decrypted bytes that poll on the
      // socket would not show.
      const int rc = s_.read(ssl_.get(), buffer.data(), static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 20)));
      if (rc > 0) return static_cast<std::size_t>(rc);
      // Only an announced end counts as 0; a connection that just drops is reported by wait_for as
      // a failure. SSL_get_error leaves the queue as it is, so wait_for can ask again with the
      // same rc.
      if (s_.get_error(ssl_.get(), rc) == SSL_ERROR_ZERO_RETURN) return 0;  // the peer's close_notify
      if (auto waited = wait_for(rc, "TLS receive failed"); !waited) return std::unexpected(waited.error());
    }
  }

 private:
  // After a call that did not complete: waits for what it needs, or says why it failed.
  std::expected<void, IoFailure> wait_for(int rc, std::string_view what) {
    const int error = s_.get_error(ssl_.get(), rc);
    // The direction comes from OpenSSL, not from the caller: a read may first have to send
    // something, and a handshake needs both.
    if (error == SSL_ERROR_WANT_READ) return wait_ready(socket_.fd(), POLLIN, limits_);
    if (error == SSL_ERROR_WANT_WRITE) return wait_ready(socket_.fd(), POLLOUT, limits_);
    const long verified = s_.get_verify_result(ssl_.get());
    // Asked before the error queue because it gives the exact reason, such as an expired
    // certificate. The result is also X509_V_OK when no certificate has arrived, so a connection
    // lost early falls through to the checks below.
    if (!handshaken_ && verified != X509_V_OK) {
      return std::unexpected(IoFailure{false, fmt::format("{}: certificate verify failed ({})", what,
                                                          s_.verify_error_string(verified))});
    }
    if (const unsigned long code = s_.err_get(); code != 0) {
      char text[256];
      s_.err_string(code, text, sizeof text);
      return std::unexpected(IoFailure{false, fmt::format("{}: {}", what, text)});
    }
    // With errno at 0 there is no system error to name, and the text falls through to "connection
    // closed".
    if (error == SSL_ERROR_SYSCALL && errno != 0) {
      return std::unexpected(IoFailure{false, fmt::format("{}: {}", what, std::strerror(errno))});
    }
    return std::unexpected(IoFailure{false, fmt::format("{}: connection closed", what)});
  }

  std::expected<void, IoFailure> failure(std::string_view what) {
    std::string why(what);
    if (const unsigned long code = s_.err_get(); code != 0) {
      char text[256];
      s_.err_string(code, text, sizeof text);
      why += fmt::format(" ({})", text);
    }
    return std::unexpected(IoFailure{false, std::move(why)});
  }

  // Members are destroyed in reverse order: the SSL object and its context go before the socket
  // closes, and SIGPIPE is released last, after everything that might still write.
  SigpipeBlocked sigpipe_blocked_;
  const OpenSsl& s_;
  Socket socket_;
  Limits limits_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  bool handshaken_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Stream>, IoFailure> tls_stream(Socket socket, const std::string& host,
                                                             const char* ca_file, const Limits& limits) {
  const auto& s = openssl();
  if (!s) return std::unexpected(IoFailure{false, s.error()});
  // The stream keeps a reference to the table, which stays valid because openssl() holds it in a
  // static. The stream now owns the socket, so a failed handshake closes it on return.
  auto stream = std::make_unique<TlsStream>(*s, std::move(socket), limits);
  if (auto shaken = stream->handshake(host, ca_file); !shaken) return std::unexpected(shaken.error());
  return stream;
}

}  // namespace velkar::os::http_io
