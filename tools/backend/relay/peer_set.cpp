/*
 * Sorts wanted keys into set and foreign, then owned but unwanted keys into remove and forget; a
 * wanted key whose entry already matches lands in no list.
 */
#include "relay/peer_set.hpp"

namespace velkar::backend {

PeerPlan plan_peers(const DesiredPeers& desired, const CurrentPeers& current, const OwnedPeers& owned) {
  PeerPlan plan;
  for (const auto& [key, allowed_ip] : desired) {
    auto present = current.find(key);
    if (present == current.end()) {
      plan.set.push_back({key, allowed_ip});
    } else if (!owned.contains(key)) {
      plan.foreign.push_back(key);
    } else if (present->second != std::vector<std::string>{allowed_ip}) {
      // A peer with two allowed IPs, or with none, also differs from the one-element list and is
      // set again.
      plan.set.push_back({key, allowed_ip});
    }
  }
  for (const std::string& key : owned) {
    if (desired.contains(key)) continue;
    if (current.contains(key)) {
      plan.remove.push_back(key);
    } else {
      plan.forget.push_back(key);
    }
  }
  return plan;
}

}  // namespace velkar::backend
