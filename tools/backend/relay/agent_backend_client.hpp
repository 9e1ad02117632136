#pragma once
// The relay agent's side of POST /v1/relay/peers: checks in with the backend
// over HTTPS (its certificate verified) and reads the peer set back.
#include <expected>
#include <string>
#include <string_view>

#include "relay/peer_set.hpp"

namespace velkar::backend {

class PeerSetSource {
 public:
  virtual ~PeerSetSource() = default;
  // relay_ok: whether the node's WireGuard interface answered the agent.
  virtual std::expected<DesiredPeers, std::string> check_in(bool relay_ok) = 0;
};

struct BackendAddress {
  std::string base_url;  // https://host[:port][/base]
  std::string node_id;
  std::string ca_file;   // empty: the system's trusted certificates
};

class BackendPeerSource final : public PeerSetSource {
 public:
  // Refuses a base URL that is not https.
  static std::expected<BackendPeerSource, std::string> create(BackendAddress address, std::string secret);
  BackendPeerSource(BackendPeerSource&& other) noexcept = default;
  BackendPeerSource(const BackendPeerSource&) = delete;
  BackendPeerSource& operator=(const BackendPeerSource&) = delete;
  ~BackendPeerSource() override;
  std::expected<DesiredPeers, std::string> check_in(bool relay_ok) override;

 private:
  BackendPeerSource(BackendAddress address, std::string url, std::string secret)
      : address_(std::move(address)), url_(std::move(url)), secret_(std::move(secret)) {}
  BackendAddress address_;
  std::string url_;
  std::string secret_;
};

std::string check_in_body(std::string_view node_id, bool relay_ok);
// The reply must name the same node; keys become hex, each allowed IP one IPv4 /32.
std::expected<DesiredPeers, std::string> parse_peer_set_reply(std::string_view body, std::string_view node_id);

}  // namespace velkar::backend
