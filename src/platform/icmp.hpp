#pragma once
// One ICMP echo with the 11-byte payload "tkz-ping-v2": IcmpSendEcho on Windows;
// on Linux a datagram ICMP socket where the system allows it, else a raw socket.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velkar::os {

inline constexpr std::string_view kEchoPayload = "tkz-ping-v2";

// The round trip in whole milliseconds, or none: no reply within timeout_ms, an
// error reply, or no socket/handle to send with. address is in host byte order.
std::optional<std::uint32_t> icmp_echo(std::uint32_t address, std::uint32_t timeout_ms);

}  // namespace velkar::os
