/*
 * Opens a non-blocking IPv4 UDP socket tied to one relay endpoint and hands it out as a RelayLink.
 * open_relay_socket creates the owning object first, then binds, connects and switches the mode,
 * so an early return after creation closes the socket through the owner's destructor. A failing
 * step is reported with the system's text for the Winsock error code.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/relay_socket.hpp"

#include <fmt/format.h>

#include "platform/windows/wide_text.hpp"

namespace velkar::os {
namespace {

std::string socket_error_text(int code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the call stores a pointer to its own allocation through the cast
  // argument; LocalFree must release it.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 && buffer ? win::to_utf8(std::wstring_view(buffer, n)) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = fmt::format("Winsock error {}", code);
  return text;
}

// Winsock is reference-counted per process; each socket holds one reference.
class WinsockUse {
 public:
  WinsockUse() {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockUse() {
    if (started_) WSACleanup();
  }
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

class UdpRelaySocket final : public RelayLink {
 public:
  UdpRelaySocket() : socket_(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}
  ~UdpRelaySocket() override {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  UdpRelaySocket(const UdpRelaySocket&) = delete;
  UdpRelaySocket& operator=(const UdpRelaySocket&) = delete;

  SOCKET handle() const { return socket_; }

  // True only when the whole datagram was accepted. The peer comes from the earlier connect, so no
  // address is passed.
  bool send(std::span<const std::uint8_t> datagram) override {
    return ::send(socket_, reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0) ==
           static_cast<int>(datagram.size());
  }

  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) override {
    const int n = ::recv(socket_, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    if (n < 0) return std::nullopt;  // WSAEWOULDBLOCK, WSAECONNRESET after an ICMP error, ...
    // Zero is a valid result, an empty datagram, and differs from nullopt.
    return static_cast<std::size_t>(n);
  }

  NativeHandle native_handle() const override { return static_cast<NativeHandle>(socket_); }

 private:
  // Must stay declared before socket_: members are built in this order, so Winsock starts before
  // the socket is created, and WSACleanup runs after closesocket.
  WinsockUse winsock_;
  SOCKET socket_;
};

sockaddr_in to_sockaddr(std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Address and port arrive in host order: 0x7F000001 becomes the bytes 127, 0, 0, 1.
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  return sa;
}

}  // namespace

std::expected<std::unique_ptr<RelayLink>, std::string> open_relay_socket(const Ipv4Endpoint& relay) {
  auto owner = std::make_unique<UdpRelaySocket>();
  const SOCKET s = owner->handle();
  if (s == INVALID_SOCKET) return std::unexpected(fmt::format("UDP bind failed: {}", socket_error_text(WSAGetLastError())));
  // Address 0 and port 0 let the system pick the local interface and a free port.
  const sockaddr_in any = to_sockaddr(0, 0);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return std::unexpected(fmt::format("UDP bind failed: {}", socket_error_text(WSAGetLastError())));
  }
  const sockaddr_in peer = to_sockaddr(relay.address, relay.port);
  // Connecting a UDP socket sends nothing; it fixes the destination for send and makes recv drop
  // datagrams from other senders.
  if (::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    return std::unexpected(fmt::format("UDP connect to {} failed: {}", format_endpoint(relay),
                                       socket_error_text(WSAGetLastError())));
  }
  // From here on receive returns nullopt at once when nothing is queued.
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    return std::unexpected(fmt::format("UDP set_nonblocking failed: {}", socket_error_text(WSAGetLastError())));
  }
  return owner;
}

}  // namespace velkar::os
