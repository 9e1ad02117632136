// libFuzzer target: the strict JSON reader and every document read through it —
// the game profile, the client settings and each backend reply. The first byte
// picks the reader, the rest is the document. Readers must answer with a value
// or an error text, never crash; a parsed profile also goes through its checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api_client/api_records.hpp"
#include "config/settings.hpp"
#include "game/profile.hpp"
#include "json/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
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
  return 0;
}
