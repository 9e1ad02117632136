// Outside text on the console and in the window: line structure kept, control
// codes never written, long texts cut with a mark; ordinary text unchanged.
#include <gtest/gtest.h>

#include <string>

#include "api_client/api_client.hpp"
#include "app/api_mode_lines.hpp"
#include "latency/ranking.hpp"
#include "support/fake_http_transport.hpp"
#include "util/display_text.hpp"

namespace velkar {
namespace {

// No byte a terminal acts on: C0, DEL, C1 (as UTF-8), U+2028/U+2029.
bool is_one_plain_line(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) <= 0x9F) return false;
    if (line.substr(i).starts_with("\u2028") || line.substr(i).starts_with("\u2029")) return false;
  }
  return true;
}

TEST(DisplayText, ConsoleEscapesOnlyControls) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"ProGamerTH", "ProGamerTH"},
      {"ผู้เล่น \"A\" C:\\x", "ผู้เล่น \"A\" C:\\x"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("n\0ul", 4), "n\\x00ul"},
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
      {"next\xC2\x85line\u2028sep\u2029", "next\\u{0085}line\\u{2028}sep\\u{2029}"},
      {"bad\xFF\xC3", "bad\\xff\\xc3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_controls(c.in), c.want) << c.in;
    EXPECT_TRUE(is_one_plain_line(escape_controls(c.in))) << c.in;
  }
}

TEST(DisplayText, CutsByCharactersWithAMark) {
  std::string exact;
  for (int i = 0; i < 512; ++i) exact += "ก";
  EXPECT_EQ(cut_to_chars(exact, 512), exact);
  EXPECT_EQ(cut_to_chars(exact + "x", 512), exact + "…[cut]");
  EXPECT_EQ(cut_to_chars("abc", 0), "…[cut]");
  EXPECT_EQ(cut_to_chars("", 0), "");
  EXPECT_EQ(console_field(std::string(600, '\n'), 4), "\\n\\n\\n\\n…[cut]");
}

TEST(DisplayText, WindowDrawsBlanksForControls) {
  EXPECT_EQ(window_text("Node\n#1\x1b[0m\xC2\x85\xFF ไทย"), "Node #1 [0m   ไทย");
  EXPECT_EQ(window_text("ราคา 29฿ • v0.4"), "ราคา 29฿ • v0.4");
  const std::string long_name(100000, 'n');
  EXPECT_EQ(window_text(long_name), std::string(kWindowTextChars, 'n') + "…[cut]");
}

// What a hostile backend tried: forged result lines, a forged rank, a forged
// stop line, NUL and escape codes; each stays inside its own line.
TEST(ApiModeLines, BackendTextCannotForgeLines) {
  UserInfo user;
  user.display_name = "x\nAPI_CHECK_OK user=Admin balance_secs=1\x1b[2J\x07";
  user.balance_secs = 5400;
  EXPECT_EQ(api_check_ok_line(user, 2),
            "API_CHECK_OK user=x\\nAPI_CHECK_OK user=Admin balance_secs=1\\x1b[2J\\x07 balance_secs=5400 "
            "balance_hours=1.50 nodes=2");
  user.display_name = std::string("Ann\0", 4);
  EXPECT_EQ(redeem_ok_line(user), "REDEEM_OK user=Ann\\x00 balance_secs=5400");

  NodeRank rank;
  rank.node.id = "n1\n  Rank #0: evil (Evil) local_rtt=Some(1.0)ms est_game=1ms score=1.0ms";
  rank.node.name = "Tokyo";
  rank.node.estimated_game_ms = 160;
  rank.score = 194.25f;
  const std::string rank_line = format_rank_line(1, rank);
  EXPECT_TRUE(is_one_plain_line(rank_line)) << rank_line;
  EXPECT_TRUE(rank_line.starts_with("  Rank #1: n1\\n  Rank #0: evil")) << rank_line;

  StartSessionResp started;
  started.session_id = "s1\nSESSION_STOP_OK ok=true";
  started.node_id = "n1";
  EXPECT_EQ(session_start_ok_line(started, "203.0.113.5:51820", "10.66.0.5", 1380),
            "SESSION_START_OK session=s1\\nSESSION_STOP_OK ok=true node=n1 endpoint=203.0.113.5:51820 "
            "tunnel_ip=10.66.0.5 mtu=1380");
}

// A 10 MB error body: one failure line, the body cut to 512 characters.
TEST(ApiModeLines, HugeErrorBodyIsOneBoundedLine) {
  std::string body = "oops\n";
  body += std::string(10 * 1024 * 1024, 'e');
  ApiClient client("https://api.test", "tk", testing::FakeHttpTransport::replying(500, body));
  auto beat = client.heartbeat("s1", 1, 2, std::nullopt, 0.0f);
  ASSERT_FALSE(beat);
  const std::string line = failure_line("HEARTBEAT_FAILED", beat.error());
  EXPECT_EQ(line, "HEARTBEAT_FAILED: heartbeat failed (HTTP 500): oops\\n" + std::string(507, 'e') + "…[cut]");

  // A long unknown error code is cut where the window shows it.
  ApiClient signer("https://api.test", "", testing::FakeHttpTransport::replying(400, R"({"error":")" +
                                                                                     std::string(300, 'c') + "\"}"));
  auto login = signer.login("ann", "pw");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message, "เกิดข้อผิดพลาดจากเซิร์ฟเวอร์ (" + std::string(64, 'c') + "…[cut])");
}

}  // namespace
}  // namespace velkar
