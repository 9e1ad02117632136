#pragma once
// The HTTP(S) server of the service (libmicrohttpd): an event loop holds every
// connection, so an idle or slow one costs a little memory and no thread, and a
// pool of workers runs the handler for each whole request while its connection
// waits suspended. Limits keep slow or greedy clients from starving the others.
// Bodies over the limit are refused with 413 before they are kept, whether
// framed by Content-Length or chunked; a request framed ambiguously (two
// lengths, or a length and a transfer coding) is refused with 400.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "http/connection_table.hpp"
#include "http/http_exchange.hpp"
#include "http/listen_socket.hpp"
#include "common/periodic_task.hpp"
#include "http/refusal_log.hpp"
#include "http/worker_pool.hpp"

struct MHD_Daemon;
struct MHD_Connection;

namespace velkar::backend {

struct PendingRequest;

struct HttpLimits {
  std::size_t max_body_bytes = 64 * 1024;
  // A request must arrive whole this long after the connection opened or the
  // previous reply went out; a kept-alive connection idle that long is closed.
  std::chrono::milliseconds request_deadline{10'000};
  unsigned max_connections = 16384;
  unsigned max_connections_per_client = 32;  // per client key; 0 = no cap
  // Load balancers whose X-Forwarded-For names the client (see forwarded_client).
  std::vector<std::string> trusted_proxies;
  // One event thread: the per-address check at accept and the count that the
  // connection's start adds happen on it in turn, so no two accepts can both
  // pass the cap. The work per request runs on the workers.
  unsigned event_threads = 1;
  unsigned workers = 8;
};

struct TlsIdentity {
  std::string certificate_pem;  // the chain, leaf first
  std::string key_pem;
};

class HttpServer {
 public:
  // Serves on the socket until destroyed. The socket is handed to the library,
  // which closes it, also when the start fails.
  static std::expected<std::unique_ptr<HttpServer>, std::string> start(ListenSocket socket,
                                                                       const std::optional<TlsIdentity>& tls,
                                                                       HttpLimits limits, RequestHandler handler);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  // libmicrohttpd's callbacks; public only so the C entry points can reach them.
  struct Callbacks;

 private:
  HttpServer(HttpLimits limits, RequestHandler handler);
  // Every 200 ms: connections past the request deadline, and the refusal count.
  void watch();
  // The request is whole: its deadline stops while the reply is made.
  HttpReply run_handler(const PendingRequest& pending);

  HttpLimits limits_;
  RequestHandler handler_;
  ConnectionTable connections_;
  RefusalLog refusals_{std::chrono::seconds(10)};
  MHD_Daemon* daemon_ = nullptr;
  std::optional<WorkerPool> workers_;
  std::optional<PeriodicTask> watch_;
};

}  // namespace velkar::backend
