// Loopback server for the Windows transport's exchange tests under Wine:
//   http_exchange_server [--cert FILE --key FILE] | --drip-headers
// prints "listening on 127.0.0.1:PORT" once it accepts connections and serves
// until killed.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "drip_headers.hpp"
#include "exchange_routes.hpp"

int main(int argc, char** argv) {
  std::string cert, key;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--drip-headers") {
      velkar::testing::DripHeadersServer drip;
      if (drip.port() == 0) return 1;
      std::printf("listening on 127.0.0.1:%d\n", drip.port());
      std::fflush(stdout);
      for (;;) ::pause();
    }
    if (opt == "--cert" && i + 1 < argc) cert = argv[++i];
    if (opt == "--key" && i + 1 < argc) key = argv[++i];
  }
  std::unique_ptr<httplib::Server> server;
  if (!cert.empty()) {
    server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) {
    std::fprintf(stderr, "server set-up failed\n");
    return 1;
  }
  velkar::testing::install_exchange_routes(*server);
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "bind failed\n");
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  return server->listen_after_bind() ? 0 : 1;
}
