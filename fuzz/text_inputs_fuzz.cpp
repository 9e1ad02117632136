// libFuzzer target: the small readers of outside text — the backend URL, the
// Windows command line, base64 and WireGuard key text. The first byte picks one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/command_line.hpp"
#include "config/keys.hpp"
#include "http/base_url.hpp"
#include "util/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto url = velkar::parse_base_url(text)) (void)velkar::request_path(*url, "/v1/health");
      break;
    case 1:
      (void)velkar::split_windows_command_line(text);
      break;
    case 2:
      // What decodes encodes back to the same bytes.
      if (auto bytes = velkar::base64_decode(text)) {
        auto again = velkar::base64_decode(velkar::base64_encode(*bytes));
        if (!again || *again != *bytes) __builtin_trap();
      }
      break;
    case 3:
      (void)velkar::decode_key(text, "PrivateKey");
      break;
  }
  return 0;
}
