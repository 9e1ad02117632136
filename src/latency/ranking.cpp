// Relay-node ranking: probes, the score and the console form of a ranked node.
#include "latency/ranking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "net/ipv4.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

constexpr int kProbeCount = 3;
constexpr std::uint32_t kProbeTimeoutMs = 600;

}  // namespace

// Unlisted countries and codes that are not two characters long share the middle value of 150.
float country_estimate_ms(std::string_view country) {
  if (country.size() != 2) return 150;
  const std::string code = ascii_upper(country);
  if (code == "TH") return 12;
  if (code == "SG" || code == "MY") return 50;
  if (code == "JP" || code == "HK") return 85;
  if (code == "DE" || code == "NL" || code == "LU" || code == "FR" || code == "GB") return 210;
  if (code == "US" || code == "CA") return 275;
  return 150;
}

NodeRank score_node(const RelayNodeInfo& node, const std::vector<std::uint32_t>& answered) {
  NodeRank rank{node, std::nullopt, 0.0f, 0.0f};
  if (!answered.empty()) {
    std::uint64_t sum = 0;
    for (auto ms : answered) sum += ms;
    rank.local_rtt_ms = static_cast<float>(sum) / static_cast<float>(answered.size());
  }
  // Jitter depends on the order of the answers: 20, 24, 21 changes by 4 and 3, giving 3.5. The
  // smaller value is subtracted from the larger because an unsigned difference would wrap below
  // zero.
  if (answered.size() >= 2) {
    std::uint64_t changes = 0;
    for (std::size_t k = 1; k < answered.size(); ++k)
      changes += answered[k] > answered[k - 1] ? answered[k] - answered[k - 1] : answered[k - 1] - answered[k];
    rank.jitter_ms = static_cast<float>(changes) / static_cast<float>(answered.size() - 1);
  }
  // A full node adds 25 points and 40 of 80 peers add 12.5; a max_peers of 0 adds nothing and
  // avoids the division by zero.
  const float load = node.max_peers != 0
                         ? static_cast<float>(node.active_peers) / static_cast<float>(node.max_peers) * 100.0f * 0.25f
                         : 0.0f;
  const float base = rank.local_rtt_ms ? *rank.local_rtt_ms : country_estimate_ms(node.country);
  // A node without answers is scored on its country estimate plus 500, which normally puts it
  // behind those that answered.
  const float penalty = rank.local_rtt_ms ? 0.0f : 500.0f;
  const float bonus = node.recommended ? -4.0f : 0.0f;
  // Float addition is not associative, so regrouping these terms could reorder close nodes. With
  // load 12.5, jitter 3.5, round trip 22, game estimate 160 and the bonus, the score is 12.5 + (7
  // + 182) - 4 = 197.5.
  rank.score =
      penalty + (load + (2.0f * rank.jitter_ms + (base + static_cast<float>(node.estimated_game_ms))) + bonus);
  return rank;
}

NodeRank probe_node(const RelayNodeInfo& node, const Pinger& ping) {
  std::vector<std::uint32_t> answered;
  if (auto address = parse_ipv4(node.probe_ip)) {
    for (int i = 0; i < kProbeCount; ++i) {
      if (auto rtt = ping(*address, kProbeTimeoutMs)) answered.push_back(*rtt);
    }
  }
  return score_node(node, answered);
}

NodeRank probe_node(const RelayNodeInfo& node) { return probe_node(node, system_pinger()); }

std::vector<NodeRank> rank_nodes(const std::vector<RelayNodeInfo>& nodes, std::string_view region,
                                 const Pinger& ping) {
  // Pointers into the caller's list; they hold because the workers are joined before this function
  // returns.
  std::vector<const RelayNodeInfo*> kept;
  for (const auto& node : nodes) {
    if (ascii_iequals(node.region, region) && ascii_iequals(node.status, "online")) kept.push_back(&node);
  }
  // Each worker takes the next unprobed node until none is left.
  std::vector<std::optional<NodeRank>> results(kept.size());
  std::atomic<std::size_t> next{0};
  auto probe_rest = [&] {
    for (std::size_t i = next.fetch_add(1); i < kept.size(); i = next.fetch_add(1)) {
      // An exception that escaped a thread's function would end the whole program.
      try {
        results[i] = probe_node(*kept[i], ping);
      } catch (const std::exception&) {
        // A probe that failed contributes nothing.
      }
    }
  };
  // The calling thread is one of the probes in flight.
  std::vector<std::thread> workers;
  const std::size_t wanted = std::min(kept.size(), kMaxProbesInFlight);
  // Counting starts at 1 because the calling thread takes a share: three nodes need two extra
  // threads, and an empty list needs none.
  for (std::size_t w = 1; w < wanted; ++w) {
    try {
      workers.emplace_back(probe_rest);
    } catch (const std::system_error&) {
      break;  // fewer workers only take longer: the nodes stay in the queue
    }
  }
  probe_rest();  // so every node is ranked even when no thread could start
  for (auto& worker : workers) worker.join();

  std::vector<NodeRank> ranked;
  for (auto& result : results) {
    if (result) ranked.push_back(std::move(*result));
  }
  // The slots follow the backend's order, not the order in which probes finished, which is what
  // lets a stable sort keep that order for ties.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const NodeRank& a, const NodeRank& b) { return a.score < b.score; });
  return ranked;
}

std::vector<NodeRank> rank_nodes(const std::vector<RelayNodeInfo>& nodes, std::string_view region) {
  return rank_nodes(nodes, region, system_pinger());
}

}  // namespace velkar
