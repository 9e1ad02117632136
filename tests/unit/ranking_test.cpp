/*
 * Checks how relay nodes are probed, scored, sorted and printed, with fake pingers in place of the
 * network. A node's echoes go through a Pinger, the answered round trips feed score_node, and
 * rank_nodes does this for many nodes in parallel and sorts the results by ascending score. Two
 * fakes serve different ends: one plays back scripted replies, the other measures how many probes
 * overlap. Both hand out a callable that points back to the fake, so the fake has to outlive the
 * ranking.
 */
#include "latency/ranking.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "net/ipv4.hpp"
#include "util/text.hpp"

namespace velkar {
namespace {

// Makes a node whose fields give round figures in the score, such as a load of 50 out of 200.
// Status is left at its default, which rank_nodes has to accept as online.
RelayNodeInfo node(std::string id, std::string probe_ip = "192.0.2.1") {
  RelayNodeInfo n;
  n.id = id;
  n.name = "Node " + id;
  n.region = "eu";
  n.country = "TH";
  n.probe_ip = std::move(probe_ip);
  n.active_peers = 50;
  n.max_peers = 200;
  n.estimated_game_ms = 160;
  return n;
}

// Answers each address with a fixed list of round trips, one per echo, in order;
// thread-safe because rank_nodes probes in parallel.
class FakePinger {
 public:
  // Writes the script without taking the lock, so all answers have to be set before probing
  // starts.
  void answer(const char* address, std::vector<std::optional<std::uint32_t>> replies) {
    replies_[*parse_ipv4(address)] = std::move(replies);
  }
  Pinger pinger() {
    return [this](std::uint32_t address, std::uint32_t timeout_ms) -> std::optional<std::uint32_t> {
      std::lock_guard lock(mutex_);
      timeouts_.push_back(timeout_ms);
      probed_.push_back(address);
      // An address without a script gets an empty list here and so reads as lost, as does any echo
      // beyond the end of a script.
      auto& list = replies_[address];
      if (list.empty()) return std::nullopt;
      auto reply = list.front();
      list.erase(list.begin());
      return reply;
    };
  }
  // Returns a copy without locking, which is sound only once no probe is running, that is, after
  // probe_node or rank_nodes has returned.
  std::vector<std::uint32_t> probed() const { return probed_; }
  std::vector<std::uint32_t> timeouts() const { return timeouts_; }

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, std::vector<std::optional<std::uint32_t>>> replies_;
  std::vector<std::uint32_t> probed_;
  std::vector<std::uint32_t> timeouts_;
};

TEST(ScoreNode, FollowsTheDocumentedArithmetic) {
  struct Case {
    const char* name;
    RelayNodeInfo node;
    std::vector<std::uint32_t> answered;
    std::optional<float> rtt;
    float jitter;
    float score;
  };
  RelayNodeInfo recommended_unlimited = node("r");
  recommended_unlimited.recommended = true;
  recommended_unlimited.max_peers = 0;
  RelayNodeInfo lower_case_country = node("l");
  lower_case_country.country = "th";
  RelayNodeInfo odd_country = node("o");
  odd_country.country = "THA";
  // Answered rows for the plain node fit mean + 2 * jitter + 166.25: for 20, 24, 22 the mean is
  // 22, the jitter is (4 + 2) / 2 = 3, and 22 + 6 + 166.25 = 194.25. A silent node is charged its
  // country's estimate instead of a round trip, plus a large penalty. Thus TH at 12 and an unknown
  // country at 150 differ by 138, the gap between 678.25 and 816.25.
  const Case cases[] = {
      {"silent Thai node", node("a"), {}, std::nullopt, 0, 678.25f},
      {"answers 20 24 22", node("a"), {20, 24, 22}, 22.0f, 3.0f, 194.25f},
      {"single answer has no jitter", node("a"), {17}, 17.0f, 0, 183.25f},
      {"recommended, no capacity", recommended_unlimited, {10}, 10.0f, 0, 166.0f},
      {"country in lower case", lower_case_country, {}, std::nullopt, 0, 678.25f},
      {"three-letter country", odd_country, {}, std::nullopt, 0, 816.25f},
      {"fractional mean", node("a"), {17, 18}, 17.5f, 1.0f, 185.75f},
  };
  for (const auto& c : cases) {
    NodeRank r = score_node(c.node, c.answered);
    EXPECT_EQ(r.local_rtt_ms, c.rtt) << c.name;
    EXPECT_EQ(r.jitter_ms, c.jitter) << c.name;
    // Compared exactly, which works because these scores are whole quarters that a float holds
    // without rounding.
    EXPECT_EQ(r.score, c.score) << c.name;
  }
}

TEST(CountryEstimate, CoversTheTable) {
  // Case does not matter, and a code outside the table, too short or empty gets the middle value
  // of 150, not an error.
  const std::pair<const char*, float> cases[] = {{"TH", 12},  {"SG", 50},  {"my", 50},  {"JP", 85},  {"HK", 85},
                                                 {"DE", 210}, {"NL", 210}, {"LU", 210}, {"FR", 210}, {"gb", 210},
                                                 {"US", 275}, {"CA", 275}, {"BR", 150}, {"", 150},   {"T", 150}};
  for (auto [country, ms] : cases) EXPECT_EQ(country_estimate_ms(country), ms) << country;
}

TEST(ProbeNode, SendsThreeEchoesOfSixHundredMilliseconds) {
  FakePinger fake;
  fake.answer("192.0.2.1", {20, std::nullopt, 22});
  NodeRank r = probe_node(node("a"), fake.pinger());
  // The lost second echo neither ends the probe early nor is sent again.
  EXPECT_EQ(fake.timeouts(), (std::vector<std::uint32_t>{600, 600, 600}));
  EXPECT_EQ(r.local_rtt_ms, 21.0f);
  EXPECT_EQ(r.jitter_ms, 2.0f);  // between the answered samples only
}

TEST(ProbeNode, UnreadableProbeAddressSendsNothing) {
  FakePinger fake;
  NodeRank r = probe_node(node("a", "not-an-ip"), fake.pinger());
  EXPECT_TRUE(fake.probed().empty());
  // The same score as a Thai node that was probed and stayed silent, so a bad address sinks in the
  // list but does not drop out.
  EXPECT_EQ(r.score, 678.25f);
}

TEST(RankNodes, KeepsOnlineNodesOfTheRegionBestFirstAndStable) {
  FakePinger fake;
  std::vector<RelayNodeInfo> nodes = {node("slow", "192.0.2.1"), node("tie1", "192.0.2.2"),
                                      node("other-region", "192.0.2.3"), node("offline", "192.0.2.4"),
                                      node("tie2", "192.0.2.5"), node("fast", "192.0.2.6")};
  nodes[2].region = "us";
  nodes[3].status = "offline";
  // Status and region are matched without regard to case, so tie2 has to stay in the list.
  nodes[4].status = "ONLINE";
  nodes[4].region = "EU";
  fake.answer("192.0.2.1", {90, 90, 90});
  fake.answer("192.0.2.2", {30, 30, 30});
  fake.answer("192.0.2.5", {30, 30, 30});
  fake.answer("192.0.2.6", {10, 10, 10});
  auto ranked = rank_nodes(nodes, "eu", fake.pinger());
  std::vector<std::string> order;
  for (const auto& r : ranked) order.push_back(r.node.id);
  // tie1 and tie2 have equal scores and keep their order from the input, which calls for a stable
  // sort.
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "tie1", "tie2", "slow"}));
  // Filtering comes before probing: nodes that cannot be ranked must not cost any echoes.
  for (auto probed : fake.probed()) {
    EXPECT_NE(probed, *parse_ipv4("192.0.2.3"));
    EXPECT_NE(probed, *parse_ipv4("192.0.2.4"));
  }
  EXPECT_TRUE(rank_nodes(nodes, "asia", fake.pinger()).empty());
}

// Counts probes running at once; each waits (up to 5 s) until `gate` of them
// run together, so a pool smaller than the gate shows as a wait, not a race.
class ConcurrencyPinger {
 public:
  explicit ConcurrencyPinger(int gate) : gate_(gate) {}
  Pinger pinger() {
    return [this](std::uint32_t, std::uint32_t) -> std::optional<std::uint32_t> {
      std::unique_lock lock(mutex_);
      ++calls_;
      peak_ = std::max(peak_, ++running_);
      // Stays set once the gate has been reached, so later probes pass straight through. Without
      // this, the last few of the 7000 nodes could wait for a crowd that no longer forms.
      if (running_ >= gate_) opened_ = true;
      changed_.notify_all();
      // Waiting releases the mutex, which lets the other probes enter and be counted. After 5 s
      // the probe goes on regardless, so too small a pool ends in a failed peak check and not in a
      // hang.
      changed_.wait_for(lock, std::chrono::seconds(5), [this] { return opened_; });
      --running_;
      return 20;
    };
  }
  int peak() const { return peak_; }
  int calls() const { return calls_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const int gate_;
  bool opened_ = false;
  int running_ = 0;
  int peak_ = 0;
  int calls_ = 0;
};

// Up to 64 nodes are all probed at the same moment, as before; a list far
// longer than the system's threads is ranked whole, 64 probes at a time.
TEST(RankNodes, BoundsProbesInFlightAndRanksEveryNode) {
  struct Case {
    int nodes;
    // The gate as well as the highest overlap allowed. With one node it is 1, which also shows
    // that a node's three echoes are sent one after another.
    int want_peak;
  } cases[] = {{1, 1}, {64, 64}, {7000, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes);
    std::vector<RelayNodeInfo> nodes;
    for (int i = 0; i < c.nodes; ++i) nodes.push_back(node(fmt::format("n{}", i)));
    ConcurrencyPinger fake(c.want_peak);
    const auto ranked = rank_nodes(nodes, "eu", fake.pinger());
    EXPECT_EQ(ranked.size(), static_cast<std::size_t>(c.nodes));
    EXPECT_EQ(fake.calls(), 3 * c.nodes);
    EXPECT_EQ(fake.peak(), c.want_peak);
    // Equal scores: the backend's order.
    EXPECT_EQ(ranked.front().node.id, "n0");
    EXPECT_EQ(ranked.back().node.id, fmt::format("n{}", c.nodes - 1));
  }
}

TEST(FormatRankLine, WritesTheConsoleForm) {
  NodeRank answered = score_node(node("eu-1"), {20, 24, 22});
  // 194.25 prints as 194.2, and 678.25 below as 678.2: both lie exactly halfway and round to the
  // even digit. The unit is appended even when there is no round trip, hence "Nonems".
  EXPECT_EQ(format_rank_line(1, answered),
            "  Rank #1: eu-1 (Node eu-1) local_rtt=Some(22.0)ms est_game=160ms score=194.2ms");
  NodeRank silent = score_node(node("eu-2"), {});
  EXPECT_EQ(format_rank_line(2, silent), "  Rank #2: eu-2 (Node eu-2) local_rtt=Nonems est_game=160ms score=678.2ms");
  EXPECT_EQ(format_optional_ms(17.25f), "Some(17.25)");
  // Prints the fewest digits that still read back as the same float, not a fixed number of
  // decimals.
  EXPECT_EQ(format_optional_ms(static_cast<float>(100) / 3.0f), "Some(33.333332)");
  EXPECT_EQ(format_float_shortest(0.5f), "0.5");
}

}  // namespace
}  // namespace velkar
