// The HTTP port on libcurl: one easy handle per call, certificate verification
// on, the same limits as the Windows transport.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "http/base_url.hpp"
#include "http/headers.hpp"
#include "platform/http.hpp"
#include "util/utf8.hpp"

namespace velkar::os {
namespace {

constexpr std::size_t kBodyLimit = 2097152;  // stop reading once past 2 MiB
constexpr long kConnectTimeoutMs = 4000;      // resolve + connect
constexpr long kStallSecs = 5;                // send or receive without progress

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Exchange {
  std::string body;
  bool body_truncated = false;
  std::string retry_after;  // Retry-After of the last response's headers
  std::optional<std::string> location;  // Location of the last response's headers
};

// The value of a header line "Name: value" when the name matches, any case.
std::optional<std::string_view> header_value(std::string_view line, std::string_view lower_name) {
  if (line.size() <= lower_name.size() || line[lower_name.size()] != ':') return std::nullopt;
  for (std::size_t i = 0; i < lower_name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_name[i]) return std::nullopt;
  }
  return line.substr(lower_name.size() + 1);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->body.append(data, size * count);
  if (ex->body.size() > kBodyLimit) {
    // Returning short makes curl stop; the caller keeps what was read.
    ex->body_truncated = true;
    return 0;
  }
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new (possibly final) response
    ex->retry_after.clear();
    ex->location.reset();
  }
  if (auto value = header_value(line, "retry-after")) ex->retry_after = std::string(*value);
  if (auto value = header_value(line, "location")) ex->location = std::string(trimmed(*value));
  return size * count;
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<HttpResponse, std::string> exchange(const HttpRequest& request, const char* ca_file) {
  auto url = parse_base_url(request.base_url);
  if (!url) return std::unexpected(url.error());
  auto failed = [&](std::string_view why) {
    return std::unexpected(fmt::format("request to {}{} failed: {}", request.base_url, request.path, why));
  };

  global_init_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return failed("curl_easy_init failed");
  CURL* h = easy.get();

  // Host names containing ':' cannot come out of the parser, so only IPv6 needs brackets.
  const std::string full_url = fmt::format("{}://{}:{}{}", url->secure ? "https" : "http", url->host, url->port,
                                           request_path(*url, request.path));
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& line : request_header_lines(request.body.has_value(), request.token)) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return failed("out of memory");
    (void)headers.release();
    headers.reset(grown);
  }
  // curl would otherwise add "Expect: 100-continue" to larger bodies.
  if (curl_slist* grown = curl_slist_append(headers.get(), "Expect:")) {
    (void)headers.release();
    headers.reset(grown);
  }

  Exchange ex;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, full_url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Velkar-Client/0.4");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM-based resolver timeouts
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSecs);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects.hpp follows, as on Windows
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 16384L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  const auto started = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(h);
  // The whole-exchange limit ends the exchange, also in the middle of a body:
  // what a dripping server sent by then is no answer. (curl's timer starts a
  // little after ours and may round down; a stall, the other cause of this
  // code, comes seconds earlier.)
  constexpr auto kTimerSlack = std::chrono::milliseconds(100);
  if (rc == CURLE_OPERATION_TIMEDOUT &&
      std::chrono::steady_clock::now() - started + kTimerSlack >= request.time_limit) {
    return failed(fmt::format("timed out after {} ms", request.time_limit.count()));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A response counts once its status line arrived; errors while reading the
  // body only end the reading, as does passing the size limit.
  if (rc != CURLE_OK && !(ex.body_truncated && rc == CURLE_WRITE_ERROR) && status == 0) {
    std::string why = error_text[0] ? error_text : curl_easy_strerror(rc);
    // curl's stall text ("Operation too slow...") does not say it is a timeout.
    if (rc == CURLE_OPERATION_TIMEDOUT && why.find("timed out") == std::string::npos) why += " (timed out)";
    return failed(why);
  }
  HttpResponse out;
  out.status = static_cast<std::uint32_t>(status);
  out.retry_after_secs = retry_after_hint(out.status, ex.retry_after);
  if (out.status >= 300 && out.status < 400) out.location = std::move(ex.location);
  out.body = repair_utf8(ex.body);
  return out;
}

}  // namespace

std::expected<HttpResponse, std::string> http_request(const HttpRequest& request) {
  return exchange(request, nullptr);
}

std::expected<HttpResponse, std::string> http_request_trusting(const HttpRequest& request,
                                                               const std::filesystem::path& ca_file) {
  return exchange(request, ca_file.c_str());
}

}  // namespace velkar::os
