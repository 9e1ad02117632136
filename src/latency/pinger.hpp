#pragma once
// The one probe every latency figure comes from: an ICMP echo.
#include <cstdint>
#include <functional>
#include <optional>

namespace velkar {

// One echo: (address in host byte order, timeout in ms) -> round trip in ms.
// os::icmp_echo in the program; tests pass a fake.
using Pinger = std::function<std::optional<std::uint32_t>(std::uint32_t address, std::uint32_t timeout_ms)>;
Pinger system_pinger();

}  // namespace velkar
