// libFuzzer target: the strict JSON reader and every document read through it —
// the game profile, the client settings and each backend reply. The first byte
// picks the reader (and, for replies, the HTTP status the backend answers with),
// the rest is the document. Readers must answer with a value or an error text,
// never crash; a parsed profile also goes through its checks.
//
// Each backend reply also goes through the API client and on to the console
// lines the modes print from it, success or failure: every line must stay one
// line with no control code in any field, however hostile the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "api_client/api_client.hpp"
#include "api_client/api_records.hpp"
#include "app/api_mode_lines.hpp"
#include "config/settings.hpp"
#include "game/profile.hpp"
#include "json/strict_json.hpp"
#include "latency/ranking.hpp"
#include "util/display_text.hpp"

namespace {

using velkar::HttpRequest;
using velkar::HttpResponse;

// The backend answering every request with one status and body.
class FixedReply final : public velkar::HttpTransport {
 public:
  FixedReply(std::uint32_t status, std::string body) : reply_{status, std::move(body), std::nullopt, std::nullopt} {}
  std::expected<HttpResponse, std::string> send(const HttpRequest&) const override { return reply_; }

 private:
  HttpResponse reply_;
};

// One line: no byte a terminal acts on (C0, DEL, C1, U+2028, U+2029) and no
// line feed, so it cannot end early, forge another line or drive the terminal.
void check_line(std::string_view line) {
  const auto* b = reinterpret_cast<const unsigned char*>(line.data());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (b[i] < 0x20 || b[i] == 0x7F) std::abort();
    if (b[i] == 0xC2 && i + 1 < line.size() && b[i + 1] >= 0x80 && b[i + 1] <= 0x9F) std::abort();
    if (b[i] == 0xE2 && i + 2 < line.size() && b[i + 1] == 0x80 && (b[i + 2] == 0xA8 || b[i + 2] == 0xA9)) {
      std::abort();
    }
  }
}

// A failure line: one line, and bounded whatever the body's size.
void check_failure(std::string_view keyword, std::string_view text) {
  const std::string line = velkar::failure_line(keyword, text);
  check_line(line);
  // At most 2 x 512 characters of text, each at most 8 bytes once escaped.
  if (line.size() > 64 + 8 * 2 * velkar::kConsoleTextChars) std::abort();
}

void check_replies(std::uint32_t status, std::string_view doc, int which) {
  const velkar::ApiClient api("https://api.test", "tk", std::make_shared<FixedReply>(status, std::string(doc)));
  switch (which) {
    case 3:
      if (auto r = api.redeem("CODE", "Name")) {
        check_line(velkar::redeem_ok_line(r->user));
      } else {
        check_failure("SIMULATE_REDEEM_FAILED", r.error().message);
      }
      break;
    case 4:
      if (auto r = api.bootstrap()) {
        check_line(velkar::api_check_ok_line(r->user, r->nodes_in_reply));
        if (auto capped = velkar::nodes_capped_line(*r)) check_line(*capped);
        std::size_t rank = 0;
        for (const auto& node : r->nodes) {
          velkar::NodeRank entry{node, std::nullopt, 0.0f, static_cast<float>(node.estimated_game_ms)};
          check_line(velkar::format_rank_line(++rank, entry));
        }
      } else {
        check_failure("API_CHECK_FAILED", r.error());
      }
      break;
    case 5:
      if (auto r = api.start_session("rob-run", "eu", "n1", "PK=")) {
        check_line(velkar::session_start_ok_line(*r, "203.0.113.5:51820", "10.66.0.5", r->mtu));
      } else {
        check_failure("START_SESSION_FAILED", r.error());
      }
      break;
    case 6:
      if (auto r = api.heartbeat("s1", 1, 2, 3, 0.5f)) {
        check_line(velkar::heartbeat_ok_line(*r));
      } else {
        check_failure("HEARTBEAT_FAILED", r.error());
      }
      break;
    case 7:
      if (auto r = api.stop_session("s1", "e2e_test_complete", 1, 2)) {
        check_line(velkar::session_stop_ok_line(*r, 12.5f));
      } else {
        check_failure("STOP_SESSION_FAILED", r.error());
      }
      break;
    case 8:
      if (auto r = api.create_order("starter_30h"); !r) check_failure("ORDER_FAILED", r.error());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int which = data[0] % 9;
  constexpr std::uint32_t kStatuses[] = {200, 400, 429, 500};
  const std::uint32_t status = kStatuses[(data[0] / 9) % 4];
  switch (which) {
    case 0:
      (void)velkar::parse_strict_json(doc);
      break;
    case 1:
      if (auto profile = velkar::parse_game_profile(doc)) (void)velkar::check_game_profile(*profile);
      break;
    case 2:
      (void)velkar::parse_client_config(doc);
      break;
    case 3:
      (void)velkar::read_redeem_resp(doc);
      break;
    case 4:
      (void)velkar::read_bootstrap_response(doc);
      break;
    case 5:
      (void)velkar::read_start_session_resp(doc);
      break;
    case 6:
      (void)velkar::read_heartbeat_resp(doc);
      break;
    case 7:
      (void)velkar::read_stop_session_resp(doc);
      break;
    case 8:
      (void)velkar::read_topup_order_resp(doc);
      break;
  }
  if (which >= 3) check_replies(status, doc, which);
  return 0;
}
