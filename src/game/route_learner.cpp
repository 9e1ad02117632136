#include "game/route_learner.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "game/log_follower.hpp"
#include "net/ipv4.hpp"

namespace velkar {
namespace {

// Private, loopback, link-local, carrier-grade NAT and multicast ranges never go
// through the tunnel.
constexpr std::array<Cidr, 7> kSpecialRanges = {
    Cidr{0x0A000000, 8},  Cidr{0x7F000000, 8},  Cidr{0xA9FE0000, 16}, Cidr{0xAC100000, 12},
    Cidr{0xC0A80000, 16}, Cidr{0x64400000, 10}, Cidr{0xE0000000, 4},
};

bool is_special(std::uint32_t address) {
  if (address == 0 || address == 0xFFFFFFFF) return true;
  return std::ranges::any_of(kSpecialRanges, [&](const Cidr& range) { return cidr_contains(range, address); });
}

// Entries that do not read as a CIDR are passed over.
template <typename Texts, typename Projection>
bool inside_any(const Texts& texts, Projection text_of, std::uint32_t address) {
  return std::ranges::any_of(texts, [&](const auto& entry) {
    auto cidr = parse_cidr(text_of(entry));
    return cidr && cidr_contains(*cidr, address);
  });
}

bool host_name_matches(const RegionProfile* region, std::string_view hostname) {
  if (region == nullptr || region->hostname_contains.empty()) return true;
  std::string lower(hostname);
  // Only ASCII letters change: the profile's entries are compared byte for byte.
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return std::ranges::any_of(region->hostname_contains,
                             [&](const std::string& fragment) { return lower.find(fragment) != std::string::npos; });
}

std::string_view as_is(const std::string& text) { return text; }

}  // namespace

bool should_route(const RouteLearner& learner, std::uint32_t address, std::string_view hostname) {
  const GameProfile& profile = learner.profile;
  auto chosen = profile.regions.find(learner.region);
  const RegionProfile* region = chosen == profile.regions.end() ? nullptr : &chosen->second;
  if (region && inside_any(region->subnets, as_is, address)) return false;
  if (is_special(address)) return false;
  if (learner.relay == address) return false;
  if (inside_any(profile.always_exclude_subnets, [](const ExcludeRule& rule) { return std::string_view(rule.cidr); },
                 address)) {
    return false;
  }
  for (const auto& [key, other] : profile.regions) {
    if (key != learner.region && inside_any(other.subnets, as_is, address)) return false;
  }
  return host_name_matches(region, hostname);
}

void learn_server(const RouteLearner& learner, std::uint32_t address, std::string_view hostname) {
  if (!learner.routes || !should_route(learner, address, hostname)) return;
  auto locked = learner.routes->lock();
  if (!locked) return;
  auto created = locked->add_route(Cidr{address, 32});
  if (!created || !*created || !learner.status) return;
  // RouteGuard, then status: the one nesting the tunnel thread uses too.
  std::lock_guard status_lock(learner.status->mutex);
  learner.status->route_count = locked->size();
  learner.status->learned_routes += 1;
}

void handle_learner_event(const RouteLearner& learner, const LogEvent& event) {
  if (learner.status) apply_to_status(event, *learner.status);
  if (const auto* resolved = std::get_if<ServerResolved>(&event)) {
    learn_server(learner, resolved->primary_ip, resolved->hostname);
  }
}

void run_route_learner(const RouteLearner& learner) {
  if (!learner.stop) return;
  // The top of the learner's thread: an exception going further would end the
  // process without removing the routes. The connection cannot be trusted to
  // route the game correctly after a half-done update, so it is told to end.
  try {
    follow_log(
        learner.log_path, LogTailMode::FromEnd, *learner.stop,
        [&](const LogEvent& event) { handle_learner_event(learner, event); }, learner.stop_wake.get());
  } catch (...) {
    if (learner.on_failure) learner.on_failure();
  }
}

}  // namespace velkar
