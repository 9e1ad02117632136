#pragma once
// What a relay agent does to its WireGuard interface: the peers the backend
// wants, the peers the interface has, and the peers the agent itself added,
// turned into additions and removals. Keys are lower-case hex (the UAPI form);
// allowed IPs "a.b.c.d/32".
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velkar::backend {

using DesiredPeers = std::map<std::string, std::string>;               // key -> allowed IP
using CurrentPeers = std::map<std::string, std::vector<std::string>>;  // key -> allowed IPs
using OwnedPeers = std::set<std::string>;                              // keys the agent added

struct PeerChange {
  std::string key;
  std::string allowed_ip;
  bool operator==(const PeerChange&) const = default;
};

struct PeerPlan {
  // Set as wanted (added, or its allowed IPs replaced); each is recorded as the
  // agent's own before it is applied.
  std::vector<PeerChange> set;
  // The agent's own peers that are no longer wanted.
  std::vector<std::string> remove;
  // The agent's own peers that are gone already: only the record forgets them.
  std::vector<std::string> forget;
  // Wanted keys that someone else configured on the interface: left as they are.
  std::vector<std::string> foreign;
};

// A peer the agent did not add is never changed or removed, whatever the backend wants.
PeerPlan plan_peers(const DesiredPeers& desired, const CurrentPeers& current, const OwnedPeers& owned);

}  // namespace velkar::backend
