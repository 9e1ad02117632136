/*
 * Keeps recent pings for each server in two queues, one per path, and compares the paths for the
 * current server. Adding a ping finds or creates the server's entry and trims that path's queue;
 * noting the current server is a separate call, without which there is no comparison. Figures are
 * computed afresh from the queues on each request, so nothing cached can go stale.
 */
#include "game/game_ping_record.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace velkar {
namespace {

// A template because the sample type is private to the record and cannot be named here.
template <typename SampleDeque>
GamePathFigures figures_of(const SampleDeque& samples) {
  GamePathFigures figures;
  figures.samples = samples.size();
  if (samples.empty()) return figures;
  std::vector<std::uint32_t> values;
  values.reserve(samples.size());
  for (const auto& sample : samples) values.push_back(sample.ms);
  // Sorts a copy, since the jitter below needs arrival order. Pings of 30, 50 and 40 give a median
  // of 40 and a jitter of (20 + 10) / 2 = 15.
  std::ranges::sort(values);
  const std::size_t mid = values.size() / 2;
  // An even count averages the two middle values, so 30 and 50 give 40; the sum is done in double
  // so that large pings cannot overflow.
  figures.median_ms = values.size() % 2 == 1
                          ? static_cast<float>(values[mid])
                          : static_cast<float>((static_cast<double>(values[mid - 1]) + values[mid]) / 2);
  if (samples.size() >= 2) {
    double changes = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
      changes += std::fabs(static_cast<double>(samples[i].ms) - static_cast<double>(samples[i - 1].ms));
    }
    figures.jitter_ms = static_cast<float>(changes / static_cast<double>(samples.size() - 1));
  }
  return figures;
}

}  // namespace

int DirectGain::ping_gain_ms() const {
  // Halves round away from zero: 62.5 direct against 40 by relay gives 23, and the reverse gives
  // -23.
  return static_cast<int>(std::lround(static_cast<double>(direct.median_ms) - relay.median_ms));
}

int DirectGain::jitter_gain_tenths() const {
  return static_cast<int>(std::lround((static_cast<double>(direct.jitter_ms) - relay.jitter_ms) * 10));
}

// The returned reference lasts only until the next call that adds or removes a server, since the
// entries live in a vector.
GamePingRecord::ServerPings& GamePingRecord::entry(std::uint32_t server, GamePingClock::time_point at) {
  auto found = std::ranges::find(servers_, server, &ServerPings::server);
  if (found == servers_.end()) {
    if (servers_.size() >= kMaxGameServers) {
      // The server unseen longest goes; the current one is never the oldest seen.
      servers_.erase(std::ranges::min_element(servers_, {}, &ServerPings::last_seen));
    }
    servers_.push_back(ServerPings{server, at, {}, {}});
    found = std::prev(servers_.end());
  }
  // A late call with an older time does not move the server back in the eviction order.
  found->last_seen = std::max(found->last_seen, at);
  return *found;
}

const GamePingRecord::ServerPings* GamePingRecord::find(std::uint32_t server) const {
  auto found = std::ranges::find(servers_, server, &ServerPings::server);
  return found == servers_.end() ? nullptr : &*found;
}

void GamePingRecord::note_current(std::uint32_t server, GamePingClock::time_point at) {
  entry(server, at);
  current_ = server;
}

void GamePingRecord::add(std::uint32_t server, GamePath path, std::uint32_t ping_ms, GamePingClock::time_point at) {
  ServerPings& pings = entry(server, at);
  auto& samples = path == GamePath::Direct ? pings.direct : pings.relay;
  samples.push_back(Sample{at, ping_ms});
  // Each path keeps the few minutes before its own newest ping: a direct figure
  // taken before connecting stays the direct figure for the whole connection.
  while (samples.size() > kMaxPingsPerPath || samples.front().at + kGamePingSpan < samples.back().at) {
    samples.pop_front();
  }
}

// Entries and the current server remain; only the pings of this path go.
void GamePingRecord::clear_path(GamePath path) {
  for (ServerPings& pings : servers_) (path == GamePath::Direct ? pings.direct : pings.relay).clear();
}

GamePathFigures GamePingRecord::figures(std::uint32_t server, GamePath path) const {
  const ServerPings* pings = find(server);
  // An unknown server gives zero samples, the same as a known one without pings.
  if (pings == nullptr) return {};
  return figures_of(path == GamePath::Direct ? pings->direct : pings->relay);
}

GainResult GamePingRecord::compare() const {
  if (!current_) return std::unexpected(GainGap{});
  const GamePathFigures direct = figures(*current_, GamePath::Direct);
  const GamePathFigures relay = figures(*current_, GamePath::Relay);
  // Both paths must qualify: 20 direct and 19 relay pings still return the gap, with both counts.
  if (direct.samples < kEnoughGamePings || relay.samples < kEnoughGamePings) {
    return std::unexpected(GainGap{current_, direct.samples, relay.samples});
  }
  return DirectGain{*current_, direct, relay};
}

}  // namespace velkar
