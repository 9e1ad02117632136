#pragma once
// Ends the billed sessions a killed run left open, without letting a slow or
// silent backend hold up the next tunnel: the stops go out in parallel, and the
// wait for them ends at a short deadline or at once when a stop is asked for.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tunnel/session_billing.hpp"

namespace velkar {

inline constexpr auto kLeftoverStopDeadline = std::chrono::seconds(3);
inline constexpr std::size_t kLeftoverStopWorkers = 8;

// Sends "failback_or_error" with no traffic for each session, on at most
// kLeftoverStopWorkers threads of their own. Returns the sessions whose stop had
// no answer (of any kind) by the deadline or the stop request: they stay in the
// record for the next start. A stop still under way then ends on its own thread,
// within the HTTP timeouts, and no stop not yet sent is sent.
std::vector<std::string> stop_leftover_sessions(std::shared_ptr<const SessionBilling> billing,
                                                std::vector<std::string> sessions, std::chrono::milliseconds deadline,
                                                const std::atomic<bool>* stop);

}  // namespace velkar
