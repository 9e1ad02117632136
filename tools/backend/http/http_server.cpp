#include "http/http_server.hpp"

#include <microhttpd.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "http/api_reply.hpp"
#include "common/backend_log.hpp"
#include "http/client_address.hpp"

namespace velkar::backend {

// One request while it arrives.
struct PendingRequest {
  HttpRequest request;
  bool too_large = false;
  bool dispatched = false;            // handed to a worker; the connection waits suspended
  bool answered = false;              // a reply is queued
  std::optional<HttpReply> reply;     // the worker's reply, queued once the connection resumes
  std::chrono::steady_clock::time_point headers_at = std::chrono::steady_clock::now();
};

namespace {

using Clock = std::chrono::steady_clock;

struct ResponseFree {
  void operator()(MHD_Response* r) const { MHD_destroy_response(r); }
};

int connection_fd(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info ? info->connect_fd : -1;
}

std::string client_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return address_text(info ? info->client_addr : nullptr);
}

std::string header(MHD_Connection* c, const char* name) {
  const char* value = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  return value ? value : "";
}

// Content-Length is all the library needs to frame the body; a value that is
// not a number never gets this far.
bool declares_more_than(MHD_Connection* c, std::size_t limit) {
  std::string text = header(c, MHD_HTTP_HEADER_CONTENT_LENGTH);
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  return ec == std::errc() && length > limit;
}

struct FramingHeaders {
  unsigned content_length = 0;
  unsigned transfer_encoding = 0;
};

MHD_Result count_framing(void* cls, MHD_ValueKind, const char* key, const char*) {
  auto* seen = static_cast<FramingHeaders*>(cls);
  if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) ++seen->content_length;
  if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) ++seen->transfer_encoding;
  return MHD_YES;
}

// Two lengths, or a length beside a transfer coding, can frame the body in two
// ways; a proxy in front may have read it the other way (RFC 9112 6.3).
bool framed_ambiguously(MHD_Connection* c) {
  FramingHeaders seen;
  MHD_get_connection_values(c, MHD_HEADER_KIND, &count_framing, &seen);
  return seen.content_length > 1 || (seen.content_length > 0 && seen.transfer_encoding > 0);
}

HttpReply ambiguous_framing() {
  return failure_reply({400, "invalid_request", "the body is framed ambiguously", std::nullopt});
}

HttpReply payload_too_large() {
  return failure_reply({413, "payload_too_large", "request body over 64 KiB", std::nullopt});
}

MHD_Result queue(MHD_Connection* c, const HttpReply& reply, bool close) {
  std::unique_ptr<MHD_Response, ResponseFree> response(MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY));
  if (!response) return MHD_NO;
  MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response.get(), name.c_str(), value.c_str());
  // The rest of a refused body is never read, so the connection cannot carry another request.
  if (close) MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONNECTION, "close");
  return MHD_queue_response(c, static_cast<unsigned>(reply.status), response.get());
}

// The time is the server's own share of the exchange: from the headers to the reply.
void log_exchange(const PendingRequest& pending, int status) {
  const HttpRequest& req = pending.request;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pending.headers_at).count();
  log_line(req.method + " " + req.path + " " + std::to_string(status) + " from " + req.client_address + " in " +
           std::to_string(ms) + " ms");
}

}  // namespace

struct HttpServer::Callbacks {
  static MHD_Result accept(void* cls, const sockaddr* address, socklen_t) {
    auto* server = static_cast<HttpServer*>(cls);
    if (server->connections_.has_room_for(client_key(address_text(address)))) return MHD_YES;
    server->refusals_.note(RefusalLog::Limit::per_address);
    return MHD_NO;
  }

  static void connection(void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<HttpServer*>(cls);
    int fd = connection_fd(c);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      server->connections_.opened(fd, client_key(client_of(c)), Clock::now());
    } else {
      server->connections_.closed(fd);
    }
  }

  static MHD_Result request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                            const char* data, std::size_t* size, void** state) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* pending = static_cast<PendingRequest*>(*state);
    if (!pending) return begin(*server, c, url, method, state);
    if (pending->answered) {
      *size = 0;
      return MHD_YES;
    }
    if (*size != 0) {
      MHD_Result r = take_body(*server, *pending, data, *size);
      *size = 0;
      return r;
    }
    if (pending->reply) return answer(c, *pending, *pending->reply, false);
    if (pending->too_large) return answer(c, *pending, payload_too_large(), true);
    return dispatch(*server, c, *pending);
  }

  static MHD_Result begin(HttpServer& server, MHD_Connection* c, const char* url, const char* method, void** state) {
    auto* pending = new PendingRequest{
        HttpRequest{method, url, header(c, MHD_HTTP_HEADER_AUTHORIZATION), {},
                    forwarded_client(client_of(c), header(c, "X-Forwarded-For"), server.limits_.trusted_proxies)}};
    *state = pending;
    // Refused before a byte of the body is read; the connection then closes,
    // as the body's end is unknown or never read.
    if (framed_ambiguously(c)) return answer(c, *pending, ambiguous_framing(), true);
    if (declares_more_than(c, server.limits_.max_body_bytes)) {
      pending->too_large = true;
      return answer(c, *pending, payload_too_large(), true);
    }
    return MHD_YES;
  }

  // A body without a declared length (chunked) is dropped as it passes the
  // limit and the rest is read and thrown away: the library takes a reply
  // only before the body or after its end, and the request deadline bounds
  // how long that is. A body that never ends is closed at the deadline.
  static MHD_Result take_body(HttpServer& server, PendingRequest& pending, const char* data, std::size_t size) {
    if (pending.too_large) return MHD_YES;
    if (pending.request.body.size() + size > server.limits_.max_body_bytes) {
      pending.too_large = true;
      std::string().swap(pending.request.body);
      return MHD_YES;
    }
    pending.request.body.append(data, size);
    return MHD_YES;
  }

  // The whole request goes to a worker while its connection waits suspended;
  // the worker resumes it, and the library calls back here with the reply set.
  static MHD_Result dispatch(HttpServer& server, MHD_Connection* c, PendingRequest& pending) {
    if (pending.dispatched) return MHD_YES;
    pending.dispatched = true;
    server.connections_.request_arrived(connection_fd(c));
    MHD_suspend_connection(c);
    bool taken = server.workers_->submit([&server, c, &pending] {
      pending.reply = server.run_handler(pending);
      MHD_resume_connection(c);
    });
    if (!taken) {
      pending.reply = failure_reply({503, "unavailable", "the service is stopping", std::nullopt});
      MHD_resume_connection(c);
    }
    return MHD_YES;
  }

  static MHD_Result answer(MHD_Connection* c, PendingRequest& pending, const HttpReply& reply, bool close) {
    MHD_Result queued = queue(c, reply, close);
    if (queued == MHD_YES) {
      pending.answered = true;
      log_exchange(pending, reply.status);
    }
    return queued;
  }

  static void completed(void* cls, MHD_Connection* c, void** state, MHD_RequestTerminationCode) {
    auto* server = static_cast<HttpServer*>(cls);
    delete static_cast<PendingRequest*>(*state);
    *state = nullptr;
    server->connections_.reply_done(connection_fd(c), Clock::now());
  }

  // The request path is routed and logged as sent: decoding it would let %00
  // cut it short and put control characters into it.
  static std::size_t keep_escaped(void*, MHD_Connection*, char* text) { return std::strlen(text); }

  static void library_message(void* cls, const char* format, va_list args) {
    auto* server = static_cast<HttpServer*>(cls);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    // Counted, and written once per interval by watch().
    if (std::strstr(text, "connection limit") || std::strstr(text, "resource limit")) {
      server->refusals_.note(RefusalLog::Limit::total);
      return;
    }
    std::size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
    log_line(std::string("http: ") + text);
  }
};

HttpServer::HttpServer(HttpLimits limits, RequestHandler handler)
    : limits_(limits), handler_(std::move(handler)), connections_(limits.max_connections_per_client) {}

HttpServer::~HttpServer() {
  watch_.reset();
  // Every request handed to a worker is answered and its connection resumed
  // first: the library must not stop with a connection suspended. Requests
  // that arrive meanwhile are answered 503.
  if (workers_) workers_->close();
  if (daemon_) MHD_stop_daemon(daemon_);
  if (std::string line = refusals_.take_line(Clock::now(), /*final=*/true); !line.empty()) log_line(line);
}

// Shutting a socket down wakes the event loop, which then ends the connection.
void HttpServer::watch() {
  auto secs = std::to_string(limits_.request_deadline.count() / 1000);
  connections_.for_each_overdue(Clock::now(), limits_.request_deadline, [&](int fd, const std::string& client) {
    log_line("http: closing a connection of " + client + ": no whole request within " + secs + " s");
    ::shutdown(fd, SHUT_RDWR);
  });
  if (std::string line = refusals_.take_line(Clock::now()); !line.empty()) log_line(line);
}

HttpReply HttpServer::run_handler(const PendingRequest& pending) {
  try {
    return handler_(pending.request);
  } catch (const std::exception& e) {
    return failure_reply({500, "internal_error", std::string("unexpected: ") + e.what(), std::nullopt});
  } catch (...) {
    return failure_reply({500, "internal_error", "unexpected failure", std::nullopt});
  }
}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::start(ListenSocket socket,
                                                                           const std::optional<TlsIdentity>& tls,
                                                                           HttpLimits limits,
                                                                           RequestHandler handler) {
  std::unique_ptr<HttpServer> server(new HttpServer(limits, std::move(handler)));
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  MHD_OptionItem tls_options[] = {{MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr},
                                  {MHD_OPTION_END, 0, nullptr}};
  if (tls) {
    flags |= MHD_USE_TLS;
    tls_options[0] = {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls->certificate_pem.c_str())};
    tls_options[1] = {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls->key_pem.c_str())};
  }
  auto idle_secs = static_cast<unsigned>((limits.request_deadline.count() + 999) / 1000);
  HttpServer* self = server.get();
  server->workers_.emplace(limits.workers);
  // From here on the library owns the listen socket, whatever happens; it is
  // near the front so that no option the library could refuse comes before it.
  server->daemon_ = MHD_start_daemon(
      flags, 0, &Callbacks::accept, self, &Callbacks::request, self, MHD_OPTION_EXTERNAL_LOGGER,
      &Callbacks::library_message, self, MHD_OPTION_LISTEN_SOCKET, socket.release(), MHD_OPTION_NOTIFY_CONNECTION,
      &Callbacks::connection, self, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, self,
      MHD_OPTION_UNESCAPE_CALLBACK, &Callbacks::keep_escaped, nullptr, MHD_OPTION_CONNECTION_LIMIT,
      limits.max_connections, MHD_OPTION_CONNECTION_TIMEOUT, idle_secs, MHD_OPTION_THREAD_POOL_SIZE,
      limits.event_threads, MHD_OPTION_ARRAY, tls_options, MHD_OPTION_END);
  if (!server->daemon_) {
    return std::unexpected(tls ? "the certificate or key cannot be used" : "the HTTP server did not start");
  }
  server->watch_.emplace(std::chrono::milliseconds(200), [self] { self->watch(); });
  return server;
}

}  // namespace velkar::backend
