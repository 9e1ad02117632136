// libFuzzer target: the WireGuard settings reader on arbitrary text. Built with
// resolver_stub.cpp so no input can make it query a name server.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/wg_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = velkar::parse_wg_config_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (config && (config->mtu < 1280 || config->mtu > 1440 || config->prefix_len > 32)) __builtin_trap();
  return 0;
}
