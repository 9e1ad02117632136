// The HTTP port on WinHTTP: a session, connection and request per call, closed
// request first, then connection, then session, on every path.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "http/base_url.hpp"
#include "http/headers.hpp"
#include "platform/http.hpp"
#include "platform/windows/wide_text.hpp"
#include "util/utf8.hpp"

namespace velkar::os {
namespace {

constexpr std::size_t kBodyLimit = 2097152;
constexpr DWORD kReadChunk = 16384;

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, InternetCloser>;

// WinHTTP's own timeouts bound each wait for progress, not the exchange: a
// server that sends a byte now and then holds a synchronous call for ever.
// Closing the request handle from another thread cancels a blocking call.
class ExchangeWatchdog {
 public:
  ExchangeWatchdog(HINTERNET request, std::chrono::milliseconds limit)
      : thread_([this, request, limit] { watch(request, limit); }) {}
  ~ExchangeWatchdog() { finish(); }
  ExchangeWatchdog(const ExchangeWatchdog&) = delete;
  ExchangeWatchdog& operator=(const ExchangeWatchdog&) = delete;

  // Stops watching; true when the limit passed and the request handle was closed.
  bool finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  void watch(HINTERNET request, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, limit, [this] { return done_; })) return;
    fired_ = true;
    WinHttpCloseHandle(request);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// WinHTTP's per-phase timeout; said in the text, since the code is not.
std::string timeout_note() { return GetLastError() == ERROR_WINHTTP_TIMEOUT ? " (timed out)" : ""; }

std::optional<DWORD> query_number(HINTERNET request, DWORD info) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (!WinHttpQueryHeaders(request, info | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> query_location(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return win::to_utf8(value);
}

std::string read_body(HINTERNET request) {
  std::string body;
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
    const DWORD want = available < kReadChunk ? available : kReadChunk;
    std::vector<char> chunk(want);
    DWORD got = 0;
    if (!WinHttpReadData(request, chunk.data(), want, &got) || got == 0) break;
    body.append(chunk.data(), got);
    if (body.size() > kBodyLimit) break;
  }
  return body;
}

// Sends on an open request and reads the answer; the body is left as raw bytes.
std::expected<HttpResponse, std::string> send_and_read(HINTERNET req, const HttpRequest& request) {
  const std::wstring headers = win::to_wide(request_header_block(request.body.has_value(), request.token));
  WinHttpAddRequestHeaders(req, headers.c_str(), static_cast<DWORD>(-1L),
                           WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);

  const bool has_data = request.body && !request.body->empty();
  const DWORD length = request.body ? static_cast<DWORD>(request.body->size()) : 0;
  void* data = has_data ? const_cast<char*>(request.body->data()) : WINHTTP_NO_REQUEST_DATA;
  if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, 0)) {
    return std::unexpected(
        fmt::format("WinHttpSendRequest to {}{} failed{}", request.base_url, request.path, timeout_note()));
  }
  if (!WinHttpReceiveResponse(req, nullptr)) {
    return std::unexpected("WinHttpReceiveResponse failed" + timeout_note());
  }

  HttpResponse out;
  out.status = query_number(req, WINHTTP_QUERY_STATUS_CODE).value_or(0);
  if (out.status == 429) {
    if (auto wait = query_number(req, WINHTTP_QUERY_RETRY_AFTER); wait && *wait != 0) out.retry_after_secs = *wait;
  }
  if (out.status >= 300 && out.status < 400) out.location = query_location(req);
  out.body = read_body(req);
  return out;
}

}  // namespace

std::expected<HttpResponse, std::string> http_request(const HttpRequest& request) {
  auto url = parse_base_url(request.base_url);
  if (!url) return std::unexpected(url.error());

  // Declared in opening order so they close in reverse: request, connection, session.
  Handle session(WinHttpOpen(L"Velkar-Client/0.4", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::unexpected(std::string("WinHttpOpen failed"));
  WinHttpSetTimeouts(session.get(), 4000, 4000, 5000, 5000);

  Handle connection(WinHttpConnect(session.get(), win::to_wide(url->host).c_str(), url->port, 0));
  if (!connection) return std::unexpected(fmt::format("WinHttpConnect to {}:{} failed", url->host, url->port));

  const std::wstring method = win::to_wide(request.method);
  const std::wstring path = win::to_wide(request_path(*url, request.path));
  Handle req(WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, url->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req) return std::unexpected(std::string("WinHttpOpenRequest failed"));

  // WinHTTP would follow redirects by its own rules, sending our Authorization
  // header to whatever host they name: redirects.hpp follows them instead.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects)) {
    return std::unexpected(std::string("WinHttpOpenRequest failed"));
  }

  ExchangeWatchdog watchdog(req.get(), request.time_limit);
  auto out = send_and_read(req.get(), request);
  if (watchdog.finish()) {
    (void)req.release();  // the watchdog closed it
    return std::unexpected(fmt::format("request to {}{} failed: timed out after {} ms", request.base_url,
                                       request.path, request.time_limit.count()));
  }
  req.reset();
  connection.reset();
  session.reset();
  if (out) out->body = repair_utf8(out->body);
  return out;
}

std::expected<HttpResponse, std::string> http_request_trusting(const HttpRequest& request,
                                                               const std::filesystem::path&) {
  // WinHTTP trusts the user's certificate store; tests import their CA there.
  return http_request(request);
}

}  // namespace velkar::os
