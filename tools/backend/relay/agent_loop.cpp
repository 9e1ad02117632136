/*
 * Brings a WireGuard interface to the backend's peer set, one round at a time. A round reads the
 * interface, reports its health while asking for the wanted peers, then compares both with the
 * record of peers this agent added and applies the difference. The result of applying is held
 * until the next check-in, so the backend hears of a failed change one round later.
 */
#include "relay/agent_loop.hpp"

#include <algorithm>

#include "common/backend_log.hpp"
#include "relay/uapi_client.hpp"
#include "relay/uapi_peers.hpp"
#include "service/secrets.hpp"
#include "util/base64.hpp"

namespace velkar::backend {
namespace {

// Keys in the logs as wg(8) shows them.
std::string shown(const std::string& key_hex) {
  // Only whole pairs are read: "0aff" gives the bytes 10 and 255, and an odd last digit is
  // dropped. std::stoi throws when a pair holds no hex digit, so callers must pass hex.
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < key_hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(key_hex.substr(i, 2), nullptr, 16)));
  }
  return base64_encode(bytes);
}

}  // namespace

std::expected<CurrentPeers, std::string> UapiRelayInterface::peers() {
  auto reply = uapi_get(socket_path_);
  if (!reply) return std::unexpected(reply.error());
  auto peers = parse_uapi_peers(*reply);
  wipe(*reply);  // it holds the interface's private key
  return peers;
}

std::expected<void, std::string> UapiRelayInterface::set_peer(const std::string& key_hex,
                                                              const std::string& allowed_ip) {
  return uapi_set(socket_path_, uapi_set_peer_request(key_hex, allowed_ip));
}

std::expected<void, std::string> UapiRelayInterface::remove_peer(const std::string& key_hex) {
  return uapi_set(socket_path_, uapi_drop_peer_request(key_hex));
}

RoundOutcome RelayAgent::run_round() {
  auto current = relay_.peers();
  note_relay(current ? std::string() : current.error());
  // changes_ok_ still holds the previous round's result here. The check-in goes out even when the
  // interface could not be read, then with relay_ok false.
  bool relay_ok = current.has_value() && changes_ok_;
  auto desired = backend_.check_in(relay_ok);
  note_backend(desired ? std::string() : desired.error());
  if (!desired) return {.backend_answered = false, .relay_ok = current.has_value()};
  if (!current) return {.backend_answered = true, .relay_ok = false};
  changes_ok_ = apply(plan_peers(*desired, *current, record_.peers()));
  return {.backend_answered = true, .relay_ok = changes_ok_};
}

bool RelayAgent::apply(const PeerPlan& plan) {
  bool ok = true;
  if (!plan.set.empty()) {
    // Remembered before they exist: a crash in between leaves a record of a
    // missing peer (forgotten next round), never a peer nobody remembers.
    std::vector<std::string> keys;
    for (const PeerChange& c : plan.set) keys.push_back(c.key);
    if (auto r = record_.claim(keys); !r) {
      log_line("agent: peers not added, the record cannot be written: " + r.error());
      ok = false;
    } else {
      for (const PeerChange& c : plan.set) {
        if (auto r = relay_.set_peer(c.key, c.allowed_ip); !r) {
          log_line("agent: adding peer " + shown(c.key) + " failed: " + r.error());
          ok = false;
        } else {
          log_line("agent: peer " + shown(c.key) + " set, allowed IP " + c.allowed_ip);
        }
      }
    }
  }
  // A key whose removal fails is not added to this list, so it stays in the record and still
  // counts as this agent's own peer in the next round.
  std::vector<std::string> gone = plan.forget;
  for (const std::string& key : plan.remove) {
    if (auto r = relay_.remove_peer(key); !r) {
      log_line("agent: removing peer " + shown(key) + " failed: " + r.error());
      ok = false;
    } else {
      log_line("agent: peer " + shown(key) + " removed");
      gone.push_back(key);
    }
  }
  if (auto r = record_.release(gone); !r) log_line("agent: the record cannot be written: " + r.error());
  for (const std::string& key : plan.foreign) {
    if (foreign_reported_.insert(key).second) {
      log_line("agent: peer " + shown(key) + " is wanted but was configured by someone else; left as it is");
    }
  }
  // Forgets keys that are no longer foreign, so one that becomes foreign again is logged again.
  std::erase_if(foreign_reported_, [&](const std::string& key) {
    return std::ranges::find(plan.foreign, key) == plan.foreign.end();
  });
  return ok;
}

// Logs only when the text changes. backend_error_ starts as a placeholder, so the first success is
// logged too; relay_error_ starts empty, so an interface that works from the start logs nothing.
void RelayAgent::note_backend(const std::string& error) {
  if (error == backend_error_) return;
  if (error.empty()) {
    log_line("agent: checked in with the backend");
  } else {
    log_line("agent: check-in failed, keeping the current peers: " + error);
  }
  backend_error_ = error;
}

void RelayAgent::note_relay(const std::string& error) {
  if (error == relay_error_) return;
  log_line(error.empty() ? "agent: WireGuard interface answers again" : "agent: WireGuard interface: " + error);
  relay_error_ = error;
}

// With first_ at 1 s and longest_ at 5 s the waits are 1, 2, 4, 5 and 5 s. Doubling stops once
// longest_ is reached, so a long run of failures does not overflow the wait.
std::chrono::milliseconds Backoff::next() {
  auto wait = first_;
  for (int i = 0; i < failures_ && wait < longest_; ++i) wait *= 2;
  ++failures_;
  return std::min(wait, longest_);
}

}  // namespace velkar::backend
