#pragma once
// Latency probes: ranking the backend's relay nodes of a region (lower score is
// better), and the window's live ping monitor.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/api_records.hpp"

namespace velkar {

// One echo: (address in host byte order, timeout in ms) -> round trip in ms.
// os::icmp_echo in the program; tests pass a fake.
using Pinger = std::function<std::optional<std::uint32_t>(std::uint32_t address, std::uint32_t timeout_ms)>;
Pinger system_pinger();

struct NodeRank {
  RelayNodeInfo node;
  std::optional<float> local_rtt_ms;  // mean of the answered probes
  float jitter_ms = 0;                // mean change between consecutive answers
  float score = 0;
};

// Round-trip estimate by country (ASCII case ignored), for nodes that do not answer.
float country_estimate_ms(std::string_view country);

// The ranking key from the answered probes, in order (32-bit arithmetic, in the
// documented grouping, so equal inputs give equal scores on every build).
NodeRank score_node(const RelayNodeInfo& node, const std::vector<std::uint32_t>& answered);

// Three echoes of 600 ms each, one after another; an unreadable probe_ip sends none.
NodeRank probe_node(const RelayNodeInfo& node, const Pinger& ping);
NodeRank probe_node(const RelayNodeInfo& node);

// The online nodes of the region (both compared ignoring ASCII case), probed in
// parallel, best first; equal scores keep the backend's order.
std::vector<NodeRank> rank_nodes(const std::vector<RelayNodeInfo>& nodes, std::string_view region, const Pinger& ping);
std::vector<NodeRank> rank_nodes(const std::vector<RelayNodeInfo>& nodes, std::string_view region);

// The shortest text that reads back as the same 32-bit float, with at least one
// fractional digit: 23.0, 17.25.
std::string format_float_shortest(float value);
// "Some(23.0)" or "None".
std::string format_optional_ms(const std::optional<float>& value);

// "  Rank #1: id (name) local_rtt=Some(22.0)ms est_game=160ms score=194.2ms"
// (no line feed), rank counted from 1.
std::string format_rank_line(std::size_t rank, const NodeRank& entry);

inline constexpr std::size_t kPingHistory = 28;

struct PingStats {
  std::mutex mutex;
  std::optional<std::uint32_t> last_rtt_ms;
  float avg_ms = 0;
  float jitter_ms = 0;
  float loss_pct = 0;
  std::vector<std::optional<std::uint32_t>> history;  // oldest first
};

// The figures of PingStats for a window of samples (none = no reply).
struct PingFigures {
  std::optional<std::uint32_t> last_rtt_ms;
  float avg_ms = 0;
  float jitter_ms = 0;
  float loss_pct = 0;
};
PingFigures ping_figures(const std::vector<std::optional<std::uint32_t>>& samples);
// Appends a sample, dropping the oldest beyond kPingHistory.
void add_ping_sample(std::vector<std::optional<std::uint32_t>>& window, std::optional<std::uint32_t> sample);

struct PingTarget {
  std::mutex mutex;
  std::uint32_t address = 0;  // host byte order
};

struct PingMonitor {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<PingTarget> target;  // the window may change it at any time
  std::uint32_t fallback = 0;          // used when there is no target
  std::shared_ptr<PingStats> stats;
};

// The monitor thread's body: one 900 ms echo about every two seconds until stop.
void run_ping_monitor(const PingMonitor& monitor, const Pinger& ping);
void run_ping_monitor(const PingMonitor& monitor);

}  // namespace velkar
