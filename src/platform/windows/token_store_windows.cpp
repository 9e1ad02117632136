/*
 * Encrypts a token with the Windows data protection API and encodes it as base64 text, and
 * reverses both steps. With no flags given, the result is bound to the current user's logon.
 */
#include <windows.h>
#include <dpapi.h>

#include <system_error>

#include "platform/os.hpp"
#include "util/base64.hpp"

namespace velkar::os {
namespace {

// Owns a buffer the API allocated: it is wiped before being freed, so no plain token lingers in
// the heap from it.
struct LocalBlob {
  DATA_BLOB blob{};
  ~LocalBlob() {
    if (blob.pbData) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

}  // namespace

std::expected<std::string, std::string> protect_token(std::string_view token) {
  DATA_BLOB in{static_cast<DWORD>(token.size()), reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
  LocalBlob out;
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out.blob)) {
    return std::unexpected("CryptProtectData failed (Win32 error " + std::to_string(GetLastError()) + ")");
  }
  return base64_encode({out.blob.pbData, out.blob.cbData});
}

std::optional<std::string> unprotect_token(std::string_view stored) {
  auto bytes = base64_decode(stored);
  // Bad base64, empty input and failed decryption look the same to the caller.
  if (!bytes || bytes->empty()) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(bytes->size()), bytes->data()};
  LocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out.blob)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace velkar::os
