#pragma once
// One relay agent: each round it reads its WireGuard interface, checks in with
// the backend, and brings the interface to the backend's peer set, touching
// only the peers it added itself.
#include <chrono>
#include <set>
#include <string>

#include "relay/agent_backend_client.hpp"
#include "relay/agent_record.hpp"
#include "relay/peer_set.hpp"

namespace velkar::backend {

class RelayInterface {
 public:
  virtual ~RelayInterface() = default;
  virtual std::expected<CurrentPeers, std::string> peers() = 0;
  virtual std::expected<void, std::string> set_peer(const std::string& key_hex, const std::string& allowed_ip) = 0;
  virtual std::expected<void, std::string> remove_peer(const std::string& key_hex) = 0;
};

// A wireguard-go interface through its UAPI socket.
class UapiRelayInterface final : public RelayInterface {
 public:
  explicit UapiRelayInterface(std::string socket_path) : socket_path_(std::move(socket_path)) {}
  std::expected<CurrentPeers, std::string> peers() override;
  std::expected<void, std::string> set_peer(const std::string& key_hex, const std::string& allowed_ip) override;
  std::expected<void, std::string> remove_peer(const std::string& key_hex) override;

 private:
  std::string socket_path_;
};

struct RoundOutcome {
  bool backend_answered = false;
  bool relay_ok = false;
};

class RelayAgent {
 public:
  RelayAgent(PeerSetSource& backend, RelayInterface& relay, AddedPeersRecord& record)
      : backend_(backend), relay_(relay), record_(record) {}
  // While the backend cannot be reached the interface keeps the peers it has.
  RoundOutcome run_round();

 private:
  // True when every change went through.
  bool apply(const PeerPlan& plan);
  void note_backend(const std::string& error);
  void note_relay(const std::string& error);

  PeerSetSource& backend_;
  RelayInterface& relay_;
  AddedPeersRecord& record_;
  bool changes_ok_ = true;
  std::string backend_error_ = "(not yet asked)";
  std::string relay_error_;
  std::set<std::string> foreign_reported_;
};

// Waits after failed check-ins: doubling from `first` up to `longest`.
class Backoff {
 public:
  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest) : first_(first), longest_(longest) {}
  std::chrono::milliseconds next();
  void reset() { failures_ = 0; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds longest_;
  int failures_ = 0;
};

}  // namespace velkar::backend
