// The relay judged against the direct route in the game's own pings: recorded
// Player.log sequences, read with the connection in a given state, and the lines
// the window and --connect make of the verdict.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/game_ping_gain_line.hpp"
#include "game/game_ping_tracker.hpp"
#include "game/log_line_parser.hpp"
#include "support/signed_in_picture.hpp"
#include "ui/pages/direct_gain_line.hpp"
#include "ui/palette.hpp"

namespace velkar {
namespace {

using namespace std::chrono_literals;

constexpr const char* kServerA = "192.0.2.10";
constexpr const char* kServerB = "192.0.2.44";
constexpr const char* kUncarried = "203.0.113.77";  // outside the tunnel's region

// Dereferences without a check, so pass only valid addresses.
std::uint32_t ip(const char* text) { return *parse_ipv4(text); }

// How a run of lines was read: before the program looked (the backlog), or live
// with the connection in a state.
enum class ReadAs { Backlog, Disconnected, Connecting, Connected, Failback };

// `count` lines, one a second, alternating base and base + wiggle (so jitter is
// exactly `wiggle`), starting `pause` after the previous run.
struct PingRun {
  ReadAs read_as;
  const char* server;
  int count;
  std::uint32_t base;
  std::uint32_t wiggle = 0;
  std::chrono::seconds pause = 0s;
};

// Must keep the form that parse_log_line recognises; replay reports a failure for a line that
// gives no event.
std::string ping_line(const char* server, std::uint64_t ms) {
  return "[Network] ConnectUpdater.GetPing completed id=Match address=" + std::string(server) +
         " ping=" + std::to_string(ms);
}

// Feeds all runs to one tracker on a made-up clock, so pauses of minutes cost no waiting. The
// subnets are set before the first ping, because while connected only a server inside them counts
// for the relay.
GainResult replay(const std::vector<PingRun>& runs) {
  GamePingTracker tracker;
  tracker.set_tunnel_subnets({*parse_cidr("192.0.2.0/24")});
  auto at = GamePingClock::time_point{} + 1h;
  for (const PingRun& run : runs) {
    // The clock already stands one second past the previous run's last line, so a pause of 400 s
    // leaves 401 s between the two pings.
    at += run.pause;
    // Time advances in the loop header, so it moves on even when a line fails to parse and the
    // body is skipped.
    for (int i = 0; i < run.count; ++i, at += 1s) {
      const auto event = parse_log_line(ping_line(run.server, run.base + (i % 2) * run.wiggle));
      EXPECT_TRUE(event);
      if (!event) continue;
      // Backlog lines have no connection state to pass, hence the separate call.
      switch (run.read_as) {
        case ReadAs::Backlog: tracker.observe_backlog(*event, at); break;
        case ReadAs::Disconnected: tracker.observe(*event, ConnectionState::Disconnected, at); break;
        case ReadAs::Connecting: tracker.observe(*event, ConnectionState::Connecting, at); break;
        case ReadAs::Connected: tracker.observe(*event, ConnectionState::Connected, at); break;
        case ReadAs::Failback: tracker.observe(*event, ConnectionState::Failback, at); break;
      }
    }
  }
  return tracker.compare();
}

// Positive means the relay is better. Jitter is in tenths of a millisecond: direct 0 against relay
// 3 ms gives -30.
struct Verdict {
  int gain_ms;
  int jitter_gain_tenths;
};

// A verdict needs 20 pings on each path to the current server; otherwise the gap says how many
// there were. In "relay faster" the medians are 64 direct and 43 relay, so the gain is 21, and
// jitter falls from 4 to 2 ms, which is 20 tenths. In "judged on its own" the second disconnect
// loses 3 of its 5 pings to the settle, giving 25 + 2 = 27 direct, while the relay count starts
// afresh: 10 - 3 = 7.
TEST(GamePingGain, RecordedLogSequences) {
  using R = ReadAs;
  struct Case {
    const char* name;
    std::vector<PingRun> runs;
    std::variant<Verdict, GainGap> expected;
  } cases[] = {
      {"direct only", {{R::Disconnected, kServerA, 30, 64, 2}}, GainGap{ip(kServerA), 30, 0}},
      // The first 3 s after the path changed are not counted.
      {"relay only", {{R::Connected, kServerA, 30, 41, 2}}, GainGap{ip(kServerA), 0, 27}},
      {"server changed mid-way",
       {{R::Disconnected, kServerA, 25, 64}, {R::Connected, kServerB, 25, 41}},
       GainGap{ip(kServerB), 0, 22}},
      {"too few direct pings", {{R::Disconnected, kServerA, 19, 64}, {R::Connected, kServerA, 30, 41}},
       GainGap{ip(kServerA), 19, 27}},
      // Direct: 13 x 64, 12 x 68; relay after the settle: 12 x 41, 13 x 43. The
      // pings while connecting count on neither path.
      {"relay faster",
       {{R::Disconnected, kServerA, 25, 64, 4}, {R::Connecting, kServerA, 2, 500}, {R::Connected, kServerA, 28, 41, 2}},
       Verdict{21, 20}},
      // Relay after the settle: 11 x 42, 12 x 45.
      {"relay slower", {{R::Disconnected, kServerA, 25, 40}, {R::Connected, kServerA, 26, 42, 3}}, Verdict{-5, -30}},
      {"lines already in the log count as direct",
       {{R::Backlog, kServerA, 25, 64}, {R::Connected, kServerA, 25, 41}},
       Verdict{23, 0}},
      {"a failback is the direct route again",
       {{R::Connected, kServerA, 25, 41}, {R::Failback, kServerA, 25, 60}},
       Verdict{19, 0}},
      {"a server the tunnel does not carry counts on neither path while connected",
       {{R::Disconnected, kUncarried, 25, 64}, {R::Connected, kUncarried, 25, 41}},
       GainGap{ip(kUncarried), 25, 0}},
      {"each connection is judged on its own",
       {{R::Disconnected, kServerA, 25, 64},
        {R::Connected, kServerA, 25, 41},
        {R::Disconnected, kServerA, 5, 64},
        {R::Connected, kServerA, 10, 80}},
       GainGap{ip(kServerA), 27, 7}},
      {"direct pings from long before the newest have aged out",
       {{R::Disconnected, kServerA, 25, 64}, {R::Disconnected, kServerA, 5, 64, 0, 400s}, {R::Connected, kServerA, 25, 41}},
       GainGap{ip(kServerA), 5, 22}},
      {"a ping beyond ten seconds is no measurement",
       {{R::Disconnected, kServerA, 25, 64}, {R::Disconnected, kServerA, 3, 4000000000u}},
       GainGap{ip(kServerA), 25, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GainResult got = replay(c.runs);
    // The alternative held by the variant decides whether a verdict or a gap must come back; the
    // ASSERT in each branch keeps the later lines from reading the wrong side of the result.
    if (const auto* verdict = std::get_if<Verdict>(&c.expected)) {
      ASSERT_TRUE(got) << "gap: " << got.error().direct_samples << " direct, " << got.error().relay_samples << " relay";
      EXPECT_EQ(got->ping_gain_ms(), verdict->gain_ms);
      EXPECT_EQ(got->jitter_gain_tenths(), verdict->jitter_gain_tenths);
    } else {
      const auto& gap = std::get<GainGap>(c.expected);
      ASSERT_FALSE(got) << "gain " << got->ping_gain_ms();
      EXPECT_EQ(got.error().server, gap.server);
      EXPECT_EQ(got.error().direct_samples, gap.direct_samples);
      EXPECT_EQ(got.error().relay_samples, gap.relay_samples);
    }
  }
}

// Offers three times as many servers as may be kept, and twice as many pings for each as a path
// may hold.
TEST(GamePingGain, RecordStaysBoundedWhateverTheLogNames) {
  GamePingRecord record;
  const auto at = GamePingClock::time_point{} + 1h;
  for (std::uint32_t server = 1; server <= 3 * kMaxGameServers; ++server) {
    record.note_current(server, at + std::chrono::seconds(server));
    for (int i = 0; i < 2 * static_cast<int>(kMaxPingsPerPath); ++i) {
      // All pings of one server carry the same time, so it is the limit on their number, and not
      // their age, that trims them.
      record.add(server, GamePath::Direct, 50, at + std::chrono::seconds(server));
    }
  }
  const std::uint32_t last = 3 * kMaxGameServers;
  EXPECT_EQ(record.figures(last, GamePath::Direct).samples, kMaxPingsPerPath);
  // Asking for a server that is no longer held gives zero samples and not an error.
  EXPECT_EQ(record.figures(1, GamePath::Direct).samples, 0u) << "the server unseen longest was let go";
  EXPECT_EQ(record.current_server(), last);
}

// Each path's figures are sample count, median, jitter, with direct before relay. The console text
// prints them the other way round, hence "35 / 40 pings".
DirectGain gain_of(float direct_ms, float relay_ms, float direct_jitter, float relay_jitter) {
  return DirectGain{ip(kServerA), {40, direct_ms, direct_jitter}, {35, relay_ms, relay_jitter}};
}

// The gain is worded in whole milliseconds: 40 against 45.5 is a loss of 5.5 and reads "6 ms
// slower", while 40 against 40.4 rounds to 0 and reads "no faster". The console line keeps the
// medians' decimals and the jitter's tenths. Without a comparison the window shows nothing, but
// the console still says why.
TEST(GamePingGain, WindowAndConsoleLines) {
  struct Case {
    GainResult result;
    std::optional<std::string> thai;
    std::string console;
  } cases[] = {
      {gain_of(64, 41, 4.5f, 2.4f), "เร็วกว่าต่อตรง 23 ms • jitter ต่ำกว่า 2.1 ms",
       "Relay vs direct: 23 ms faster (median game ping to 192.0.2.10: 41 ms relay / 64 ms direct, 35 / 40 pings; "
       "jitter 2.1 ms lower)"},
      {gain_of(40, 45.5f, 1, 2.2f), "ช้ากว่าต่อตรง 6 ms — ลองเปลี่ยนโหนด • jitter สูงกว่า 1.2 ms",
       "Relay vs direct: 6 ms slower — try another node (median game ping to 192.0.2.10: 45.5 ms relay / 40 ms "
       "direct, 35 / 40 pings; jitter 1.2 ms higher)"},
      {gain_of(40, 40.4f, 2, 2), "ไม่เร็วกว่าต่อตรง — ลองเปลี่ยนโหนด",
       "Relay vs direct: no faster — try another node (median game ping to 192.0.2.10: 40.4 ms relay / 40 ms direct, "
       "35 / 40 pings; jitter the same)"},
      {std::unexpected(GainGap{ip(kServerB), 40, 12}), std::nullopt,
       "Relay vs direct: not compared (12 relay / 40 direct game pings to 192.0.2.44; 20 of each needed)"},
      {std::unexpected(GainGap{}), std::nullopt, "Relay vs direct: not compared (the game reported no ping)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.console);
    const auto line = ui::direct_gain_text(c.result);
    EXPECT_EQ(line ? std::optional(line->text) : std::nullopt, c.thai);
    if (line) {
      // A gain that rounds to zero counts as not better, like a loss.
      EXPECT_EQ(line->relay_better, c.result->ping_gain_ms() > 0);
    }
    EXPECT_EQ(format_game_ping_gain_line(c.result), c.console);
  }
}

// The score stands for the ping expected through the node, in milliseconds; the region must match
// the one selected on the nodes page.
NodeRank ranked(float score) {
  NodeRank rank;
  rank.node.id = "n1";
  rank.node.region = "eu";
  rank.score = score;
  return rank;
}

// The comparison uses the rounded score, the same figure the line shows. 63.4 becomes 63 and beats
// 64, so there is no line; 63.6 becomes 64, which only equals the direct route, so the line
// appears.
TEST(GamePingGain, NodesPageSaysWhenTheBestNodeIsNoBetterThanDirect) {
  const GamePathFigures direct{30, 64, 2};
  struct Case {
    const char* name;
    NodeRank best;
    std::optional<GamePathFigures> direct;
    std::optional<std::string> line;
  } cases[] = {
      {"better through the node", ranked(63.4f), direct, std::nullopt},
      {"equal is not better", ranked(63.6f), direct, "โหนดที่ดีที่สุดคาดว่า ~64 ms ไม่เร็วกว่าต่อตรง 64 ms (ปิงจากเกม)"},
      {"worse", ranked(194.25f), direct, "โหนดที่ดีที่สุดคาดว่า ~194 ms ไม่เร็วกว่าต่อตรง 64 ms (ปิงจากเกม)"},
      {"no direct figure yet", ranked(200), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::ranking_vs_direct_text(&c.best, c.direct), c.line);
  }
  EXPECT_EQ(ui::ranking_vs_direct_text(nullptr, direct), std::nullopt) << "no node in the region";
}

// Both lines reach the pages, in places no text of the pages uses; the
// dashboard's only while connected.
TEST(GamePingGain, PagesShowTheLines) {
  test::SignedInPicture s;
  auto at = GamePingClock::time_point{} + 1h;
  for (int i = 0; i < 25; ++i, at += 1s) {
    // Backlog pings count as direct: 25 of them at 30 ms, more than the 20 needed.
    s.state.shared.game_pings->observe_backlog(*parse_log_line(ping_line(kServerA, 30)), at);
  }
  s.state.shared.game_pings->set_tunnel_subnets({*parse_cidr("192.0.2.0/24")});
  // The first 3 s after connecting are dropped, which leaves 27 relay pings of 41 ms. The verdict
  // is 30 - 41 = -11, and since both runs are steady the jitter is equal and adds no text.
  for (int i = 0; i < 30; ++i, at += 1s) {
    s.state.shared.game_pings->observe(*parse_log_line(ping_line(kServerA, 41)), ConnectionState::Connected, at);
  }
  const std::string verdict = "ช้ากว่าต่อตรง 11 ms — ลองเปลี่ยนโหนด";
  s.paint();
  // The tracker could already give the verdict; the page holds it back because the view's tunnel
  // state is not connected.
  EXPECT_FALSE(s.shows(verdict)) << "disconnected";
  s.view.tunnel.state = ConnectionState::Connected;
  s.paint();
  const auto line = s.text(verdict);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->color, ui::kAmber);
  EXPECT_EQ(s.text_at(438, 382)->text, line->text) << "in the chart box's top left corner";

  s.state.page = ui::Page::Nodes;
  // Same region as the node from ranked(), so that node is the best one the page finds; its 180 ms
  // is set against the 30 ms direct median.
  s.state.selected_region = "eu";
  s.view.ranking = {ranked(180)};
  s.paint();
  EXPECT_TRUE(s.shows("โหนดที่ดีที่สุดคาดว่า ~180 ms ไม่เร็วกว่าต่อตรง 30 ms (ปิงจากเกม)"));
}

}  // namespace
}  // namespace velkar
