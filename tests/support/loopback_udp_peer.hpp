#pragma once
// A UDP socket on 127.0.0.1 standing in for the relay, so that a test can put a
// datagram in front of a relay link. The link must be opened to port().
#include <cstdint>

#include "tunnel/data_path_ports.hpp"

namespace velkar::test {

class LoopbackUdpPeer {
 public:
  LoopbackUdpPeer();  // on a port the system picks
  ~LoopbackUdpPeer();
  LoopbackUdpPeer(const LoopbackUdpPeer&) = delete;
  LoopbackUdpPeer& operator=(const LoopbackUdpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // One byte to the link's own port on 127.0.0.1; false when not sent.
  bool send_to(const RelayLink& link) const;

 private:
  std::intptr_t socket_;
  std::uint16_t port_ = 0;
};

}  // namespace velkar::test
