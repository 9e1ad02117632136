#pragma once
// Ranking the backend's relay nodes of a region by what this machine measures
// (lower score is better).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/api_records.hpp"
#include "latency/pinger.hpp"

namespace velkar {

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

// Probes in flight at once. An ordinary list (up to 64 nodes of a region) has
// every node probed at the same moment, so ranking takes as long as the slowest
// node; a longer one waits for a free worker instead of asking the system for a
// thread per node (which it may refuse, leaving nodes unranked).
inline constexpr std::size_t kMaxProbesInFlight = 64;

// The online nodes of the region (both compared ignoring ASCII case), probed in
// parallel (at most kMaxProbesInFlight at once), best first; equal scores keep
// the backend's order. Every kept node is ranked.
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

}  // namespace velkar
