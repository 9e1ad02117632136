#pragma once
// The records the window shares with its worker threads. Each lives behind its
// own mutex and is reference-counted, so a worker that outlives the window writes
// into a record nobody reads. Locks are taken one at a time, only for copies and
// assignments, never while calling the backend or drawing.
//
// Generations: a result is written only when the generation it started under is
// still current, so a reply that arrives after the user signed out, signed in as
// someone else or changed region never lands on the new state.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api_client/api_records.hpp"
#include "latency/ranking.hpp"
#include "tunnel/tunnel_run.hpp"

namespace velkar::ui {

enum class ServerStatus : std::uint8_t { Unreachable = 0, Online = 1, Unknown = 2 };

inline constexpr std::string_view kAutoLabelNoNode = "Auto (เลือกโหนดเร็วสุด)";

struct AccountView {
  mutable std::mutex mutex;
  std::string user_id;
  std::string user_name;
  std::string display_name;
  std::vector<RelayNodeInfo> nodes;
  std::vector<NodeRank> ranking;
  std::string auto_label{kAutoLabelNoNode};
  std::optional<std::string> best_node;
  bool signed_in = false;
  bool local_mode = false;
  bool session_expired = false;
  bool loading = false;
  ServerStatus server_status = ServerStatus::Unknown;
  // Raised on every sign-in, sign-out and expiry.
  std::uint64_t account_generation = 0;
  // Raised on every region change.
  std::uint64_t region_generation = 0;
};

enum class SignInMode : std::uint8_t { SignIn = 0, Register = 1, Redeem = 2 };

struct SignInOutcome {
  std::string token;
  std::string user_name;
  std::string display_name;
  std::int64_t balance_secs = 0;
  bool registration = false;
};

struct AuthTask {
  mutable std::mutex mutex;
  std::string message;
  std::optional<SignInOutcome> outcome;
  std::optional<std::chrono::steady_clock::time_point> retry_deadline;
  bool busy = false;
  // Raised whenever the form is reset (offline mode, sign-out): a request
  // started before it is dropped when it ends.
  std::uint64_t generation = 0;
};

struct TopupState {
  mutable std::mutex mutex;
  std::string error;
  std::string notice;
  std::optional<TopupOrderResp> order;
  bool busy = false;
  std::uint64_t account_generation = 0;
};

// Where a connection start, running off the window thread, hands its tunnel to
// the window. A stop raises the generation: a start that began under an older
// one stops whatever it brought up itself.
struct ConnectionSlot {
  mutable std::mutex mutex;
  std::optional<TunnelHandle> started;
  bool starting = false;
  std::uint64_t generation = 0;
};

}  // namespace velkar::ui
