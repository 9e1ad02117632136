/*
 * Turns a gain result into one line of text: a measured gain gives the verdict, both medians, the
 * sample counts and the jitter, while the error side gives the reason there is no figure.
 */
#include "app/game_ping_gain_line.hpp"

#include <fmt/format.h>

#include "net/ipv4.hpp"

namespace velkar {
namespace {

// The sign becomes wording, so the number printed is never negative: -5 reads "5 ms slower".
std::string verdict(int gain_ms) {
  if (gain_ms > 0) return fmt::format("{} ms faster", gain_ms);
  if (gain_ms < 0) return fmt::format("{} ms slower — try another node", -gain_ms);
  return "no faster — try another node";
}

// Takes tenths of a millisecond: 21 prints as "jitter 2.1 ms lower" and -4 as "jitter 0.4 ms
// higher".
std::string jitter(int tenths) {
  if (tenths > 0) return fmt::format("jitter {:.1f} ms lower", tenths / 10.0);
  if (tenths < 0) return fmt::format("jitter {:.1f} ms higher", -tenths / 10.0);
  return "jitter the same";
}

std::string gap_text(const GainGap& gap) {
  if (!gap.server) return "Relay vs direct: not compared (the game reported no ping)";
  return fmt::format("Relay vs direct: not compared ({} relay / {} direct game pings to {}; {} of each needed)",
                     gap.relay_samples, gap.direct_samples, format_ipv4(*gap.server), kEnoughGamePings);
}

}  // namespace

std::string format_game_ping_gain_line(const GainResult& result) {
  if (!result) return gap_text(result.error());
  const DirectGain& gain = *result;
  return fmt::format("Relay vs direct: {} (median game ping to {}: {} ms relay / {} ms direct, {} / {} pings; {})",
                     verdict(gain.ping_gain_ms()), format_ipv4(gain.server), gain.relay.median_ms,
                     gain.direct.median_ms, gain.relay.samples, gain.direct.samples,
                     jitter(gain.jitter_gain_tenths()));
}

}  // namespace velkar
