/*
 * Fills the caller's buffer from the system's preferred random generator. The null algorithm
 * handle is valid only together with that flag, and a nonzero status becomes an error text.
 */
#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include "platform/os.hpp"

namespace velkar::os {

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) {
    return std::unexpected(fmt::format("BCryptGenRandom failed (status 0x{:x})", static_cast<unsigned long>(status)));
  }
  return {};
}

}  // namespace velkar::os
