// The HTTP port on a socket of its own per call: the request written as the
// Windows transport sends it, the response read by http-parser, TLS by OpenSSL
// loaded only for https (http_tls_linux). The same limits as on Windows.
#include <array>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "http/base_url.hpp"
#include "http/headers.hpp"
#include "platform/http.hpp"
#include "platform/linux/http_io_linux.hpp"
#include "platform/linux/http_response_linux.hpp"
#include "platform/linux/http_tls_linux.hpp"

namespace velkar::os {
namespace {

constexpr std::size_t kBodyLimit = 2097152;  // stop reading once past 2 MiB
constexpr std::size_t kReadChunk = 16384;
constexpr std::chrono::milliseconds kConnectLimit{4000};  // resolve + connect
constexpr std::chrono::milliseconds kStallLimit{5000};    // send or receive without progress

// The method and the path go into the request line as they are: a blank or a
// control character would end it or start a header of the server's choosing.
bool fits_request_line(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return !text.empty();
}

std::string request_head(const HttpRequest& request, const ParsedBaseUrl& url) {
  const bool default_port = url.port == (url.secure ? 443 : 80);
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}{}\r\nUser-Agent: Velkar-Client/0.4\r\n", request.method,
                                 request_path(url, request.path), url.host,
                                 default_port ? std::string() : fmt::format(":{}", url.port));
  head += request_header_block(request.body.has_value(), request.token);
  if (request.body) head += fmt::format("Content-Length: {}\r\n", request.body->size());
  head += "Connection: close\r\n\r\n";
  return head;
}

std::expected<std::unique_ptr<http_io::Stream>, http_io::IoFailure> open_stream(const ParsedBaseUrl& url,
                                                                                const char* ca_file,
                                                                                http_io::Clock::time_point deadline) {
  auto socket = http_io::connect_tcp(url.host, url.port, {deadline, kConnectLimit});
  if (!socket) return std::unexpected(socket.error());
  const http_io::Limits io{deadline, kStallLimit};
  if (url.secure) return http_io::tls_stream(std::move(*socket), url.host, ca_file, io);
  return http_io::plain_stream(std::move(*socket), io);
}

std::expected<HttpResponse, std::string> exchange(const HttpRequest& request, const char* ca_file) {
  const auto started = http_io::Clock::now();
  auto url = parse_base_url(request.base_url);
  if (!url) return std::unexpected(url.error());
  auto failed = [&](const http_io::IoFailure& failure) {
    const std::string why =
        failure.deadline ? fmt::format("timed out after {} ms", request.time_limit.count()) : failure.why;
    return std::unexpected(fmt::format("request to {}{} failed: {}", request.base_url, request.path, why));
  };
  if (!fits_request_line(request.method) || !fits_request_line(request_path(*url, request.path))) {
    return failed({false, "invalid method or path"});
  }

  auto stream = open_stream(*url, ca_file, started + request.time_limit);
  if (!stream) return failed(stream.error());
  std::string outgoing = request_head(request, *url);
  if (request.body) outgoing += *request.body;
  if (auto sent = (*stream)->write_all(outgoing); !sent) return failed(sent.error());

  ResponseReader reader(kBodyLimit);
  std::array<char, kReadChunk> buffer;
  for (auto state = ResponseReader::State::More; state != ResponseReader::State::Done;) {
    auto got = (*stream)->read_some(buffer);
    // The whole-exchange limit ends the exchange, also in the middle of a body:
    // what a dripping server sent by then is no answer.
    if (!got && got.error().deadline) return failed(got.error());
    if (got) {
      state = *got == 0 ? reader.finish() : reader.feed(std::string_view(buffer.data(), *got));
    }
    // A response counts once its status line arrived; errors while reading the
    // body only end the reading.
    if (!got || state == ResponseReader::State::Invalid) {
      if (reader.has_status()) break;
      return failed(got ? http_io::IoFailure{false, reader.error()} : got.error());
    }
  }
  return reader.response();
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
