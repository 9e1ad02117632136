/*
 * Looks up a host name through the system resolver and returns its first IPv4 address in host byte
 * order. Winsock is started on the first lookup, and the list the resolver allocates is freed
 * before returning. A failed lookup is an error text, while a name that resolves without an IPv4
 * address is an empty optional.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include <fmt/format.h>

#include "platform/resolver.hpp"
#include "platform/windows/wide_text.hpp"

namespace velkar::os {
namespace {

// Winsock must be started before the first call; the process keeps it until exit
// (WSACleanup at exit would race with sockets other threads still hold).
int start_winsock() {
  WSADATA data{};
  return ::WSAStartup(MAKEWORD(2, 2), &data);
}

std::string winsock_error_text(int code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return fmt::format("error {}", code);
  return fmt::format("{} (os error {})", win::to_utf8(text), code);
}

}  // namespace

std::expected<std::optional<std::uint32_t>, std::string> resolve_first_ipv4(std::string_view host) {
  // The static runs once even with concurrent first calls, and its result is kept: a failed start
  // is reported again on later calls, not retried.
  static const int startup = start_winsock();
  if (startup != 0) return std::unexpected(fmt::format("WSAStartup failed ({})", startup));
  ADDRINFOW hints{};
  // Both address families are requested, so a host with only IPv6 addresses reaches the loop and
  // yields an empty optional.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  ADDRINFOW* list = nullptr;
  const std::wstring name = win::to_wide(host);
  if (int rc = ::GetAddrInfoW(name.c_str(), nullptr, &hints, &list); rc != 0) {
    return std::unexpected(winsock_error_text(rc));
  }
  std::optional<std::uint32_t> found;
  for (ADDRINFOW* ai = list; ai != nullptr && !found; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) found = ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
  }
  ::FreeAddrInfoW(list);
  return found;
}

}  // namespace velkar::os
