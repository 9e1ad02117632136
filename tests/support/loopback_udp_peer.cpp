#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "support/loopback_udp_peer.hpp"

namespace velkar::test {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
using AddressLength = int;
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { ::closesocket(s); }
#else
using Socket = int;
using AddressLength = socklen_t;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
#endif

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// After a bind to port 0 this is how the system's choice becomes known; a failed lookup gives 0.
std::uint16_t local_port(Socket s) {
  sockaddr_in a{};
  AddressLength size = sizeof a;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace

LoopbackUdpPeer::LoopbackUdpPeer() {
#ifdef _WIN32
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
  const Socket s = ::socket(AF_INET, SOCK_DGRAM, 0);
  socket_ = static_cast<std::intptr_t>(s);
  if (s == kNoSocket) return;
  const sockaddr_in any = loopback(0);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) port_ = local_port(s);
}

LoopbackUdpPeer::~LoopbackUdpPeer() {
  // Casting back to Socket first lets the stored integer compare equal to INVALID_SOCKET on
  // Windows.
  if (static_cast<Socket>(socket_) != kNoSocket) close_socket(static_cast<Socket>(socket_));
#ifdef _WIN32
  ::WSACleanup();
#endif
}

bool LoopbackUdpPeer::send_to(const RelayLink& link) const {
  const sockaddr_in to = loopback(local_port(static_cast<Socket>(link.native_handle())));
  const char byte = 'x';
  return ::sendto(static_cast<Socket>(socket_), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 1;
}

}  // namespace velkar::test
