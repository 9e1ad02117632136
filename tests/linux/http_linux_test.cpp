// The Linux transport against a cpp-httplib server on loopback: headers and
// paths as sent, statuses, the Retry-After rule, the body limit, U+FFFD
// decoding, failure texts, and certificate checks with a CA made for the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "api_client/api_client.hpp"
#include "api_client/http_transport.hpp"
#include "http_exchange/drip_headers.hpp"
#include "http_exchange/exchange_routes.hpp"
#include "platform/http.hpp"
#include "support/http_exchange_checks.hpp"

namespace velkar {
namespace {

namespace fs = std::filesystem;

// A server on 127.0.0.1 with the exchange routes, stopped and joined on scope exit.
// listening() tells whether its accept loop ran within 10 s of the start.
class LoopbackServer {
 public:
  // Binds before the thread starts, so port() is final once the constructor returns and a client
  // may connect to it. If the bind fails, no thread is started, listening() stays false and the
  // destructor has nothing to join.
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
    testing::install_exchange_routes(*server_);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return;
    // The thread captures the raw server pointer and its own share of the flag, not `this`,
    // because the destructor may detach it and let it outlive this object.
    thread_ = std::thread([server = server_.get(), ended = ended_] {
      server->listen_after_bind();
      *ended = true;
    });
    // stop() does nothing until the accept loop runs: wait for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Three things end this wait: the accept loop runs, listen_after_bind() has already returned,
    // or the deadline passes. Without the ended_ check, a listen that fails at once would cost the
    // full 10 s.
    while (!server_->is_running() && !*ended_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    listening_ = server_->is_running();
  }
  // Chooses between three endings: no thread was started, the accept loop can be stopped and
  // joined, or the thread is stuck before its loop and must be let go together with the server it
  // still uses.
  ~LoopbackServer() {
    if (!thread_.joinable()) return;
    if (server_->is_running()) {
      server_->stop();
    } else if (!*ended_) {
      // Neither listening nor ended: a join could last for ever. The thread
      // keeps the server, which is left to it.
      thread_.detach();
      (void)server_.release();
      return;
    }
    // Reached after stop(), which makes listen_after_bind() return, or when the thread had already
    // ended by itself, so the join is short in both cases.
    thread_.join();
  }
  bool listening() const { return listening_; }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  // Shared with the thread so that a detached one can still set the flag after this object is
  // gone.
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  bool listening_ = false;
  std::thread thread_;
};

using test::http_get;

// Each test gets a fresh server on its own port. A failed assertion in SetUp keeps the test body
// from running, so the tests can use base_ without checking the server again.
class HttpLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.listening()) << "loopback server (port " << server_.port() << ") not listening within 10 s";
  }
  LoopbackServer server_{std::make_unique<httplib::Server>()};
  // Must stay declared after server_: members are initialised in declaration order and this one
  // reads the bound port.
  std::string base_ = "http://127.0.0.1:" + std::to_string(server_.port());
};

// /echo lists a header just when the request carried it, so comparing the whole body also proves
// absence: the plain GET sends neither Content-Type nor Authorization.
TEST_F(HttpLinux, HeadersFollowBodyAndToken) {
  // The base has spaces around it and two trailing slashes. The expected path /api/echo shows both
  // trimmed before the path is joined on.
  auto plain = os::http_request(http_get("  " + base_ + "/api//  ", "/echo"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->status, 200u);
  EXPECT_EQ(plain->body,
            "method=GET\npath=/api/echo\nAccept=application/json\nUser-Agent=Velkar-Client/0.4\nbody=");

  HttpRequest post = http_get(base_, "/echo");
  post.method = "POST";
  post.token = "tk";
  post.body = R"({"k":"ไทย"})";
  auto full = os::http_request(post);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->body,
            "method=POST\npath=/echo\nAccept=application/json\nContent-Type=application/json\n"
            "Authorization=Bearer tk\nUser-Agent=Velkar-Client/0.4\nbody={\"k\":\"ไทย\"}");

  // An empty token must send no Authorization line at all, not an empty Bearer.
  post.token = "";
  post.body = std::string(4000, 'a');  // large enough that curl would otherwise ask Expect: 100-continue
  auto big = os::http_request(post);
  ASSERT_TRUE(big);
  // An Expect header would show up as an extra line before "body=" and break this comparison.
  EXPECT_EQ(big->body, "method=POST\npath=/echo\nAccept=application/json\nContent-Type=application/json\n"
                       "User-Agent=Velkar-Client/0.4\nbody=" + std::string(4000, 'a'));
}

// The transport reports a redirect with its Location and does not follow it
// itself; the system transport follows it by the rules both builds share: here
// the token reaches the same host, but not "localhost", another name for the
// same server.
TEST_F(HttpLinux, RedirectsAreFollowedByTheSharedRules) {
  auto single = os::http_request(http_get(base_, "/redirect/302?to=/echo"));
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->status, 302u);
  EXPECT_EQ(single->location, std::optional<std::string>("/echo"));

  const auto transport = system_http_transport();
  // Status 307 keeps the method and body, so the echo must report a POST, still with its token.
  HttpRequest same_host = http_get(base_, "/redirect/307?to=/echo");
  same_host.method = "POST";
  same_host.token = "tk";
  same_host.body = "{}";
  auto followed = transport->send(same_host);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->status, 200u);
  EXPECT_TRUE(followed->body.starts_with("method=POST\npath=/echo\n")) << followed->body;
  EXPECT_NE(followed->body.find("Authorization=Bearer tk\n"), std::string::npos) << followed->body;

  const std::string port = base_.substr(base_.rfind(':') + 1);
  // The port is the same and just the host text differs, so a dropped token can be put down to the
  // host comparison alone.
  HttpRequest other_host = http_get(base_, "/redirect/302?to=http://localhost:" + port + "/echo");
  other_host.token = "tk";
  auto moved = transport->send(other_host);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 200u);
  EXPECT_TRUE(moved->body.starts_with("method=GET\npath=/echo\n")) << moved->body;
  EXPECT_EQ(moved->body.find("Authorization="), std::string::npos) << moved->body;
}

TEST_F(HttpLinux, AnotherPortIsAnotherOrigin) {
  LoopbackServer other{std::make_unique<httplib::Server>()};
  ASSERT_TRUE(other.listening());
  test::expect_another_origin_gets_no_secrets(base_, "http://127.0.0.1:" + std::to_string(other.port()));
}

// Covers both halves of a response: the /drip route under base_ stalls in the body (300 bytes, 200
// ms apart, about 60 s), while DripHeadersServer stalls in the head (325 bytes, about 65 s).
TEST_F(HttpLinux, DripsEndAtTheExchangeTimeLimit) {
  testing::DripHeadersServer drip;
  ASSERT_NE(drip.port(), 0);
  test::expect_drips_end_at_the_exchange_limit(base_, "http://127.0.0.1:" + std::to_string(drip.port()));
}

// An HTTP error status is a value, not an error: the expected holds a response for 404 or 503 just
// as for 200.
TEST_F(HttpLinux, EveryStatusIsAResponse) {
  for (int status : {200, 204, 400, 401, 402, 404, 429, 500, 502, 503}) {
    auto r = os::http_request(http_get(base_, "/status/" + std::to_string(status)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, static_cast<std::uint32_t>(status));
    EXPECT_FALSE(r->retry_after_secs);
  }
}

// A wait is reported when the status is 429 and the header is a positive number. Zero, an HTTP
// date, a missing header and a 503 with a valid number each give nullopt.
TEST_F(HttpLinux, RetryAfterOnlyFor429AsPlainNumber) {
  struct Case {
    const char* path;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"/retry/429?v=30", 30},
      {"/retry/429?v=0", std::nullopt},
      {"/retry/429?v=Wed,%2021%20Oct%202015%2007:28:00%20GMT", std::nullopt},
      {"/retry/429", std::nullopt},
      {"/retry/503?v=30", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = os::http_request(http_get(base_, c.path));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->retry_after_secs, c.want);
  }
}

// The route sends 3 MiB (3145728 bytes). The body must pass 2 MiB (2097152) by at least one byte,
// so a caller can tell it was too long, and by at most 16384, so reading stops soon after. Passing
// the limit is still a success with status 200.
TEST_F(HttpLinux, BodyStopsJustPastTwoMebibytes) {
  auto r = os::http_request(http_get(base_, "/big"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200u);
  EXPECT_GE(r->body.size(), 2097153u);
  EXPECT_LE(r->body.size(), 2113536u);
}

// 0xFF cannot occur in UTF-8, and 0xC3 opens a two-byte sequence that the body's end cuts off.
// Each becomes one U+FFFD (EF BF BD). The literal is split because "b" is a hex digit and would be
// read as part of the escape before it.
TEST_F(HttpLinux, InvalidUtf8BecomesReplacementCharacters) {
  auto r = os::http_request(http_get(base_, "/bad-utf8"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// A bad scheme is refused with a text quoting the base alone, whereas a failed connection names
// base and path.
TEST_F(HttpLinux, FailureTextsNameUrlAndPath) {
  auto bad = os::http_request(http_get("ftp://x", "/v1/health"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "URL must start with http:// or https:// (got 'ftp://x')");

  // A port nobody listens on: bind one, then close it.
  int closed_port = 0;
  {
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    closed_port = ntohs(addr.sin_port);
    ::close(fd);
  }
  // The trailing slash is deliberate input: the error is expected to quote the base as given, so
  // the text holds "//v1/health".
  std::string base = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  auto refused = os::http_request(http_get(base, "/v1/health"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("request to " + base + "/v1/health failed: ")) << refused.error();
}

TEST_F(HttpLinux, ConcurrentCallsShareNothing) {
  std::vector<std::thread> threads;
  // Ints, not bools: each thread writes its own element without a lock, which the packed bits of
  // vector<bool> would not allow.
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      HttpRequest r = http_get(base_, "/echo");
      r.method = "POST";
      r.body = std::to_string(i);
      for (int n = 0; n < 10; ++n) {
        auto reply = os::http_request(r);
        // Each thread posts its own index, so a reply mixed up with another call's is not counted
        // and that thread ends below 10.
        if (reply && reply->body.ends_with("body=" + std::to_string(i))) ++ok[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ok[i], 10) << i;
}

// No /v1 route is installed, so the server answers 404 to both calls. This shows how ApiClient
// turns a status into its own result: false for health, an error text with the code for the
// heartbeat.
TEST_F(HttpLinux, ApiClientOverTheRealTransport) {
  ApiClient client(base_, "tk");
  EXPECT_FALSE(client.health());  // /v1/health is not served here: 404
  auto beat = client.heartbeat("s1", 1, 2, std::nullopt, 0.0f);
  ASSERT_FALSE(beat);
  EXPECT_TRUE(beat.error().starts_with("heartbeat failed (HTTP 404): ")) << beat.error();
}

// A CA and a server certificate for "localhost" made with the openssl tool.
class HttpsLinux : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps parallel runs out of each other's folder.
    dir_ = new fs::path(fs::temp_directory_path() / ("vk3c-https-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const std::string d = dir_->string();
    const std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=vk3c-test-ca "
        ">/dev/null 2>&1 && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other-ca.pem -days 2 -subj /CN=vk3c-other "
        ">/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost >/dev/null 2>&1 && "
        "printf 'subjectAltName=DNS:localhost\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -keyout ip.key -out ip.csr -subj /CN=loopback >/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ip-ext.cnf && "
        "openssl x509 -req -in ip.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out ip.pem -days 2 "
        "-extfile ip-ext.cnf >/dev/null 2>&1";
    made_ = std::system(script.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }
  void SetUp() override {
    // Skips instead of failing where the tool is missing or a step failed. server_ is then still
    // null, but the test body does not run.
    if (!made_) GTEST_SKIP() << "openssl could not make the test certificates";
    server_ = std::make_unique<LoopbackServer>(std::make_unique<httplib::SSLServer>(
        (*dir_ / "server.pem").c_str(), (*dir_ / "server.key").c_str()));
    ASSERT_TRUE(server_->listening()) << "loopback TLS server (port " << server_->port()
                                      << ") not listening within 10 s";
  }
  std::string url(const char* host) const { return std::string("https://") + host + ":" + std::to_string(server_->port()); }

  static inline fs::path* dir_ = nullptr;
  static inline bool made_ = false;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(HttpsLinux, TrustedCaAndMatchingNameSucceed) {
  auto r = os::http_request_trusting(http_get(url("localhost"), "/echo"), *dir_ / "ca.pem");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200u);
  EXPECT_TRUE(r->body.starts_with("method=GET\npath=/echo\n"));
}

// The three requests run while the array is built, each breaking one condition: the system store
// does not hold the test CA, the other CA did not sign the certificate, and the address is not
// among its names.
TEST_F(HttpsLinux, UntrustedOrMismatchedCertificatesFail) {
  struct Case {
    const char* name;
    std::expected<HttpResponse, std::string> got;
    std::string base;
  } cases[] = {
      {"system store", os::http_request(http_get(url("localhost"), "/echo")), url("localhost")},
      {"other CA", os::http_request_trusting(http_get(url("localhost"), "/echo"), *dir_ / "other-ca.pem"), url("localhost")},
      {"name mismatch", os::http_request_trusting(http_get(url("127.0.0.1"), "/echo"), *dir_ / "ca.pem"), url("127.0.0.1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got.has_value());
    EXPECT_TRUE(c.got.error().starts_with("request to " + c.base + "/echo failed: ")) << c.got.error();
  }
}

// An address in the URL is matched against the certificate's IP entries, not its names.
TEST_F(HttpsLinux, AnAddressMatchesTheCertificatesAddress) {
  // A second server beside the fixture's, with the certificate that lists just the address.
  LoopbackServer by_ip{std::make_unique<httplib::SSLServer>((*dir_ / "ip.pem").c_str(), (*dir_ / "ip.key").c_str())};
  ASSERT_TRUE(by_ip.listening());
  const std::string port = std::to_string(by_ip.port());
  auto r = os::http_request_trusting(http_get("https://127.0.0.1:" + port, "/echo"), *dir_ / "ca.pem");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200u);
  auto by_name = os::http_request_trusting(http_get("https://localhost:" + port, "/echo"), *dir_ / "ca.pem");
  ASSERT_FALSE(by_name);
  // Checking for the verification text keeps an ordinary connection failure from passing as a
  // rejected certificate.
  EXPECT_NE(by_name.error().find("certificate verify failed"), std::string::npos) << by_name.error();
}

}  // namespace
}  // namespace velkar
