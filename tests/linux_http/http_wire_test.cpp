// The Linux transport against a loopback server that sends fixed bytes: how a
// response on the wire is read (1xx, chunked, to the end of the stream, cut
// short, not HTTP), the request as sent, and that TLS is loaded only by https.
// A binary of its own: the other HTTP tests link a TLS server, which would map
// the TLS library before the first request.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/http.hpp"

namespace velkar {
namespace {

// Answers every connection with `reply`, then closes it; keeps the last request's head.
class ScriptedServer {
 public:
  // Leaves the port to the kernel, since the address binds with port 0, so tests can't collide on
  // one. If a step fails, port() stays 0 and no thread starts, which is why tests check the port
  // first.
  explicit ScriptedServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    // getsockname has overwritten the zero port with the one chosen, in network byte order.
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Joins before closing, so serve() never polls or accepts on a closed descriptor. A server whose
  // setup failed has no joinable thread and may still own a socket, hence the separate checks.
  ~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::string last_head() {
    const std::scoped_lock lock(mutex_);
    return head_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout bounds shutdown: stop_ is looked at only between polls, so an idle server
      // notices it within about 50 ms.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      std::string head;
      char buffer[4096];
      // Searches everything gathered so far, because the blank line may be split across two reads.
      // A peer that closes, or stays silent for 2 seconds, ends the loop early and is still sent
      // the reply.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        const std::scoped_lock lock(mutex_);
        // Cuts off the blank line and any body bytes that came with it; without a blank line, find
        // gives npos and all of the text is kept. Storing it before the reply goes out means a
        // caller that has its response can already read this request through last_head().
        head_ = head.substr(0, head.find("\r\n\r\n"));
      }
      (void)::send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(conn);
    }
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  // Set by the destroying thread and read by the serving one, so it must be atomic; head_ is
  // shared the same way under mutex_. reply_ needs neither, as nothing changes it once the thread
  // runs.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string head_;
  std::thread thread_;
};

HttpRequest get(const std::string& base, const std::string& path) {
  HttpRequest r;
  r.base_url = base;
  r.method = "GET";
  r.path = path;
  return r;
}

// Looks through the files mapped into this process. The match stops at ".so", so a versioned name
// such as libssl.so.3 counts too.
bool tls_library_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/libssl.so") != std::string::npos || line.find("/libcrypto.so") != std::string::npos) return true;
  }
  return false;
}

TEST(HttpWire, ResponsesAsSentAreReadAsTheyMean) {
  struct Case {
    const char* name;
    std::string reply;
    std::uint32_t status;  // 0: no response
    std::string body_or_error;
  } cases[] = {
      {"interim 100 passed over", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       201, "ok"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 200, "abcde"},
      {"body to the end of the stream", "HTTP/1.1 200 OK\r\n\r\nall of it", 200, "all of it"},
      {"body cut short keeps what came", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 200, "abc"},
      {"status without a reason", "HTTP/1.1 204\r\n\r\n", 204, ""},
      {"closed without a word", "", 0, "connection closed without a response"},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", 0, "invalid response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.reply);
    ASSERT_NE(server.port(), 0);
    auto r = os::http_request(get(server.base(), "/x"));
    // For a failure, body_or_error is only the start of the text after "failed: ", so "invalid
    // response: " leaves the detail that follows it unchecked.
    if (c.status == 0) {
      ASSERT_FALSE(r) << r->status;
      EXPECT_TRUE(r.error().starts_with("request to " + server.base() + "/x failed: " + c.body_or_error)) << r.error();
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body_or_error);
  }
}

// Two rules are checked together: the Location of the interim 100 must not show up in the 429
// result, and of two Retry-After headers in different letter case the later one, 7, replaces 99.
TEST(HttpWire, HeadersOfTheFinalResponseCountLastOneWins) {
  ScriptedServer server(
      "HTTP/1.1 100 Continue\r\nLocation: /interim\r\n\r\n"
      "HTTP/1.1 429 Too Many\r\nretry-after: 99\r\nRETRY-AFTER: 7\r\nContent-Length: 0\r\n\r\n");
  auto r = os::http_request(get(server.base(), "/x"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 429u);
  EXPECT_EQ(r->retry_after_secs, std::optional<std::uint32_t>(7));
  EXPECT_FALSE(r->location);

  // The spaces around the value are not part of it: "  /there  " must be read as "/there".
  ScriptedServer moved("HTTP/1.1 301 Moved\r\nLocation:   /there  \r\nContent-Length: 0\r\n\r\n");
  auto m = os::http_request(get(moved.base(), "/x"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->location, std::optional<std::string>("/there"));
}

TEST(HttpWire, RequestHeadNamesHostAndClosesAndRefusesLineBreaks) {
  ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  HttpRequest post = get(server.base() + "/api", "/v1/x");
  post.method = "POST";
  post.body = "{}";
  ASSERT_TRUE(os::http_request(post));
  // Compares the whole head, so an added, missing or reordered header fails here. The base's
  // "/api" is put before the path, Content-Length 2 is the size of "{}", and the text ends without
  // a line break because the server cuts it at the blank line.
  EXPECT_EQ(server.last_head(), "POST /api/v1/x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                    "\r\nUser-Agent: Velkar-Client/0.4\r\nAccept: application/json\r\n"
                                    "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close");

  // Written out as given, this path would end the request line early and add a header of its own,
  // so the transport has to return an error instead.
  auto injected = os::http_request(get(server.base(), "/v1/x HTTP/1.1\r\nX-Evil: 1\r\n"));
  ASSERT_FALSE(injected);
  EXPECT_TRUE(injected.error().ends_with("failed: invalid method or path")) << injected.error();
}

// A plain http exchange leaves the TLS library unloaded; the first https
// exchange loads it (here it then fails: the server does not speak TLS).
TEST(HttpWire, OnlyHttpsLoadsTheTlsLibrary) {
  // The plain exchange must come before the https one: a library mapped earlier in the process
  // would make the later checks meaningless.
  ASSERT_FALSE(tls_library_mapped()) << "mapped before any request";
  ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  auto plain = os::http_request(get(server.base(), "/x"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->body, "ok");
  EXPECT_FALSE(tls_library_mapped());

  // The same server is reached over https. It waits up to 2 seconds for a blank line, then sends
  // its plain HTTP bytes where the client expects a TLS record, so this step can be slow.
  const std::string secure = "https://127.0.0.1:" + std::to_string(server.port());
  auto refused = os::http_request(get(secure, "/x"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("request to " + secure + "/x failed: TLS handshake failed")) << refused.error();
  EXPECT_TRUE(tls_library_mapped());
}

}  // namespace
}  // namespace velkar
