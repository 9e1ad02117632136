#pragma once
#include <array>
#include <cstdint>

namespace velkar::wg {

// 32 bytes of X25519 key material: private, public or preshared.
using Key = std::array<std::uint8_t, 32>;

}  // namespace velkar::wg
