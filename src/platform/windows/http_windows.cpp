// The HTTP port on WinHTTP: a session, connection and request per call, closed
// request first, then connection, then session, on every path.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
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

// One exchange's handles and outcome, shared by the caller and the thread that
// runs the exchange; the last of them to let go closes the handles.
struct RunningExchange {
  // Declared in opening order so they close in reverse: request, connection, session.
  Handle session;
  Handle connection;
  Handle request;
  HttpRequest what;
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<std::expected<HttpResponse, std::string>> result;
  std::atomic<bool> abandoned{false};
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

std::string read_body(HINTERNET request, const std::atomic<bool>& abandoned) {
  std::string body;
  while (!abandoned) {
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
// Once abandoned (the caller's time limit passed) it makes no further call.
std::expected<HttpResponse, std::string> send_and_read(HINTERNET req, const HttpRequest& request,
                                                       const std::atomic<bool>& abandoned) {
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
  if (abandoned) return std::unexpected(std::string("abandoned"));
  if (!WinHttpReceiveResponse(req, nullptr)) {
    return std::unexpected("WinHttpReceiveResponse failed" + timeout_note());
  }
  if (abandoned) return std::unexpected(std::string("abandoned"));

  HttpResponse out;
  out.status = query_number(req, WINHTTP_QUERY_STATUS_CODE).value_or(0);
  if (out.status == 429) {
    if (auto wait = query_number(req, WINHTTP_QUERY_RETRY_AFTER); wait && *wait != 0) out.retry_after_secs = *wait;
  }
  if (out.status >= 300 && out.status < 400) out.location = query_location(req);
  out.body = read_body(req, abandoned);
  return out;
}

}  // namespace

// WinHTTP's own timeouts bound each wait for progress, not the exchange: a
// server that sends a byte now and then holds a synchronous call for ever. So
// the exchange runs on a thread of its own and the caller waits for it only up
// to the time limit. (Closing the request handle from another thread would
// cancel the call on Windows but not under Wine, and a handle closed while the
// exchange's thread is about to use it may already name another request.)
std::expected<HttpResponse, std::string> http_request(const HttpRequest& request) {
  auto url = parse_base_url(request.base_url);
  if (!url) return std::unexpected(url.error());

  auto ex = std::make_shared<RunningExchange>();
  ex->what = request;
  ex->session.reset(WinHttpOpen(L"Velkar-Client/0.4", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  if (!ex->session) return std::unexpected(std::string("WinHttpOpen failed"));
  WinHttpSetTimeouts(ex->session.get(), 4000, 4000, 5000, 5000);

  ex->connection.reset(WinHttpConnect(ex->session.get(), win::to_wide(url->host).c_str(), url->port, 0));
  if (!ex->connection) return std::unexpected(fmt::format("WinHttpConnect to {}:{} failed", url->host, url->port));

  const std::wstring method = win::to_wide(request.method);
  const std::wstring path = win::to_wide(request_path(*url, request.path));
  ex->request.reset(WinHttpOpenRequest(ex->connection.get(), method.c_str(), path.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       url->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!ex->request) return std::unexpected(std::string("WinHttpOpenRequest failed"));

  // WinHTTP would follow redirects by its own rules, sending our Authorization
  // header to whatever host they name: redirects.hpp follows them instead.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(ex->request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects)) {
    return std::unexpected(std::string("WinHttpOpenRequest failed"));
  }

  auto run = [ex] {
    auto out = send_and_read(ex->request.get(), ex->what, ex->abandoned);
    std::lock_guard lock(ex->mutex);
    ex->result = std::move(out);
    ex->ended.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();  // no thread to spare: the exchange runs here, bounded by the per-phase timeouts only
  }
  std::unique_lock lock(ex->mutex);
  if (!ex->ended.wait_for(lock, request.time_limit, [&] { return ex->result.has_value(); })) {
    ex->abandoned = true;
    return std::unexpected(fmt::format("request to {}{} failed: timed out after {} ms", request.base_url,
                                       request.path, request.time_limit.count()));
  }
  auto out = std::move(*ex->result);
  lock.unlock();
  if (out) out->body = repair_utf8(out->body);
  return out;
}

std::expected<HttpResponse, std::string> http_request_trusting(const HttpRequest& request,
                                                               const std::filesystem::path&) {
  // WinHTTP trusts the user's certificate store; tests import their CA there.
  return http_request(request);
}

}  // namespace velkar::os
