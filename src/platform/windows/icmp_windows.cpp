/*
 * Sends one ICMP echo and gives its round-trip time in milliseconds, or nothing when there is no
 * handle, no reply or an error reply.
 */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <array>

#include "platform/icmp.hpp"

namespace velkar::os {
namespace {

class IcmpHandle {
 public:
  IcmpHandle() : handle_(IcmpCreateFile()) {}
  IcmpHandle(const IcmpHandle&) = delete;
  IcmpHandle& operator=(const IcmpHandle&) = delete;
  ~IcmpHandle() {
    if (valid()) IcmpCloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

std::optional<std::uint32_t> icmp_echo(std::uint32_t address, std::uint32_t timeout_ms) {
  IcmpHandle icmp;
  if (!icmp.valid()) return std::nullopt;
  std::array<char, kEchoPayload.size()> payload{};
  // IcmpSendEcho takes a non-const buffer, hence the copy of the constant payload.
  kEchoPayload.copy(payload.data(), payload.size());
  // Room for one reply record, the echoed payload and an ICMP error's extra bytes.
  alignas(ICMP_ECHO_REPLY) std::array<unsigned char, 104> reply{};
  // The address arrives in host order: 0x7F000001 becomes the network bytes 127, 0, 0, 1.
  IPAddr to = htonl(address);
  DWORD replies = IcmpSendEcho(icmp.get(), to, payload.data(), static_cast<WORD>(payload.size()), nullptr,
                               reply.data(), static_cast<DWORD>(reply.size()), timeout_ms);
  if (replies == 0) return std::nullopt;
  const auto* first = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply.data());
  // An ICMP error such as host unreachable also counts as a reply, so the count alone does not
  // prove an echo.
  if (first->Status != IP_SUCCESS) return std::nullopt;
  return static_cast<std::uint32_t>(first->RoundTripTime);
}

}  // namespace velkar::os
