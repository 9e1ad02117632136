#include "wireguard/cipher_rehearsal.hpp"

#include <span>

namespace velkar::wg {

std::optional<CipherRehearsal> CipherRehearsal::create() {
  // The key protects nothing: everything sealed under it is thrown away.
  auto aead = Aead::create(Bytes32{});
  if (!aead) return std::nullopt;
  return CipherRehearsal(std::move(*aead));
}

void CipherRehearsal::run() {
  const Nonce nonce = counter_nonce(0);
  const std::span<std::uint8_t> sealed(sealed_);
  (void)aead_.seal(nonce, {}, sealed.first<kPacketSize>(), sealed.last<kTagSize>());
  (void)aead_.open(nonce, {}, sealed, opened_);
}

}  // namespace velkar::wg
