// The WinHTTP transport against the loopback exchange server that
// tests/integration/api_wine_transport.sh starts on the Linux side. Skipped when
// run without it (the script passes the server addresses in the environment).
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "api_client/api_client.hpp"
#include "api_client/http_transport.hpp"
#include "platform/http.hpp"
#include "support/http_exchange_checks.hpp"

namespace velkar {
namespace {

// Why these skip in the plain CTest run: the script that starts their servers runs them.
constexpr const char* kRunBy = " (integration.api_wine_transport runs it with its loopback servers)";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

using test::http_get;

class HttpWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (base_.empty()) GTEST_SKIP() << "VELKAR_HTTP_TEST_BASE not set" << kRunBy;
  }
  std::string base_ = env("VELKAR_HTTP_TEST_BASE");
};

TEST_F(HttpWindows, HeadersFollowBodyAndToken) {
  auto plain = os::http_request(http_get("  " + base_ + "/api//  ", "/echo"));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->status, 200u);
  EXPECT_NE(plain->body.find("path=/api/echo\nAccept=application/json\n"), std::string::npos) << plain->body;
  EXPECT_EQ(plain->body.find("Content-Type="), std::string::npos) << plain->body;
  EXPECT_EQ(plain->body.find("Authorization="), std::string::npos) << plain->body;
  EXPECT_NE(plain->body.find("User-Agent=Velkar-Client/0.4\n"), std::string::npos) << plain->body;

  HttpRequest post = http_get(base_, "/echo");
  post.method = "POST";
  post.token = "tk";
  post.body = R"({"k":"ไทย"})";
  auto full = os::http_request(post);
  ASSERT_TRUE(full) << full.error();
  EXPECT_NE(full->body.find("method=POST\npath=/echo\nAccept=application/json\nContent-Type=application/json\n"
                            "Authorization=Bearer tk\n"),
            std::string::npos)
      << full->body;
  EXPECT_TRUE(full->body.ends_with("body={\"k\":\"ไทย\"}")) << full->body;

  post.token = "";
  auto no_token = os::http_request(post);
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->body.find("Authorization="), std::string::npos);
}

// The transport reports a redirect with its Location and does not follow it
// itself; the system transport follows it by the rules both builds share: here
// the token reaches the same host, but not "localhost", another name for the
// same server.
TEST_F(HttpWindows, RedirectsAreFollowedByTheSharedRules) {
  auto single = os::http_request(http_get(base_, "/redirect/302?to=/echo"));
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->status, 302u);
  EXPECT_EQ(single->location, std::optional<std::string>("/echo"));

  const auto transport = system_http_transport();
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
  HttpRequest other_host = http_get(base_, "/redirect/302?to=http://localhost:" + port + "/echo");
  other_host.token = "tk";
  auto moved = transport->send(other_host);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 200u);
  EXPECT_TRUE(moved->body.starts_with("method=GET\npath=/echo\n")) << moved->body;
  EXPECT_EQ(moved->body.find("Authorization="), std::string::npos) << moved->body;
}

TEST_F(HttpWindows, AnotherPortIsAnotherOrigin) {
  const std::string other_base = env("VELKAR_HTTP_OTHER_BASE");
  if (other_base.empty()) GTEST_SKIP() << "VELKAR_HTTP_OTHER_BASE not set";
  test::expect_another_origin_gets_no_secrets(base_, other_base);
}

TEST_F(HttpWindows, DripsEndAtTheExchangeTimeLimit) {
  const std::string drip_base = env("VELKAR_HTTP_DRIP_BASE");
  if (drip_base.empty()) GTEST_SKIP() << "VELKAR_HTTP_DRIP_BASE not set";
  test::expect_drips_end_at_the_exchange_limit(base_, drip_base);
}

TEST_F(HttpWindows, StatusesAndRetryAfter) {
  for (int status : {200, 401, 402, 404, 500, 503}) {
    auto r = os::http_request(http_get(base_, "/status/" + std::to_string(status)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, static_cast<std::uint32_t>(status));
  }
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

TEST_F(HttpWindows, BodyLimitAndUtf8Repair) {
  auto big = os::http_request(http_get(base_, "/big"));
  ASSERT_TRUE(big) << big.error();
  EXPECT_GE(big->body.size(), 2097153u);
  EXPECT_LE(big->body.size(), 2113536u);

  auto bad = os::http_request(http_get(base_, "/bad-utf8"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->body, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// Needs no server: runs with every Windows test run.
TEST(HttpWindowsUrl, RefusesOtherSchemes) {
  auto scheme = os::http_request(http_get("ftp://x", "/v1/health"));
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error(), "URL must start with http:// or https:// (got 'ftp://x')");
}

TEST_F(HttpWindows, FailureTextsOfAClosedPort) {
  const std::string closed = env("VELKAR_HTTP_CLOSED_BASE");
  if (closed.empty()) GTEST_SKIP() << "VELKAR_HTTP_CLOSED_BASE not set" << kRunBy;
  auto refused = os::http_request(http_get(closed + "/", "/v1/health"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "WinHttpSendRequest to " + closed + "//v1/health failed");

  ApiClient client(closed, "tk");
  EXPECT_FALSE(client.health());
  auto boot = client.bootstrap();
  ASSERT_FALSE(boot);
  EXPECT_EQ(boot.error(), "WinHttpSendRequest to " + closed + "/v1/bootstrap failed");
}

// The test CA goes into CurrentUser\Root only for the trusted half and is removed again.
class ScopedRootCertificate {
 public:
  explicit ScopedRootCertificate(const std::string& pem) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) return;
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store_) return;
    CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING,
                                     &added_);
    // Registry-backed stores write through only on commit or close; the chain
    // engine opens its own handle.
    if (added_) CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  ~ScopedRootCertificate() {
    if (added_ && CertDeleteCertificateFromStore(added_)) {  // also frees the context
      CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    if (store_) CertCloseStore(store_, 0);
  }
  bool ok() const { return added_ != nullptr; }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT added_ = nullptr;
};

// Windows builds its chain engine's root list once per process, so the refusal
// and the trusted exchange run as separate processes (the script runs each alone).
TEST(HttpsWindows, UntrustedCertificateFails) {
  const std::string base = env("VELKAR_HTTPS_TEST_BASE");
  if (base.empty()) GTEST_SKIP() << "VELKAR_HTTPS_TEST_BASE not set" << kRunBy;
  auto untrusted = os::http_request(http_get(base, "/echo"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), "WinHttpSendRequest to " + base + "/echo failed");
}

TEST(HttpsWindows, ImportedCaIsTrusted) {
  const std::string base = env("VELKAR_HTTPS_TEST_BASE");
  const std::string ca_file = env("VELKAR_HTTPS_TEST_CA");
  if (base.empty() || ca_file.empty()) {
    GTEST_SKIP() << "VELKAR_HTTPS_TEST_BASE / VELKAR_HTTPS_TEST_CA not set" << kRunBy;
  }
  std::ifstream in(ca_file, std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  ScopedRootCertificate root(pem.str());
  ASSERT_TRUE(root.ok()) << "could not import " << ca_file;
  auto trusted = os::http_request(http_get(base, "/echo"));
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->status, 200u);
  EXPECT_TRUE(trusted->body.starts_with("method=GET\npath=/echo\n")) << trusted->body;
}

}  // namespace
}  // namespace velkar
