/*
 * Runs both sides of the handshake over a chaining key, which gathers the secrets, and a hash,
 * which gathers the public values and ciphertexts. The initiator calls write_initiation and later
 * read_response with the state it got back; the responder calls read_initiation and then
 * write_response. Both sides must mix the same values in the same order, or the next tag fails to
 * verify. Each path ends in split, which turns the final chaining key into two session keys.
 */
#include "wireguard/noise.hpp"

#include <algorithm>
#include <string_view>

#include "wireguard/aead.hpp"

namespace velkar::wg {
namespace {

constexpr std::string_view kConstruction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr std::string_view kIdentifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";
constexpr std::string_view kLabelMac1 = "mac1----";
constexpr std::string_view kLabelCookie = "cookie--";

ByteView text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// HKDF over HMAC-BLAKE2s with one, two or three outputs.
void kdf(ByteView key, ByteView input, Bytes32* out1, Bytes32* out2, Bytes32* out3) {
  // The key is fully used here, before any output is written, so callers may pass the same bytes
  // as key and out1, as mix_key does.
  Secret<32> prk(hmac_blake2s(key, {input}));
  const std::uint8_t one = 1, two = 2, three = 3;
  Secret<32> t1(hmac_blake2s(prk.bytes, {ByteView(&one, 1)}));
  if (out1) *out1 = t1.bytes;
  if (!out2 && !out3) return;
  // Each further output is an HMAC over the previous output and a counter byte, so t1 is needed
  // even when out1 is null.
  Secret<32> t2(hmac_blake2s(prk.bytes, {t1.bytes, ByteView(&two, 1)}));
  if (out2) *out2 = t2.bytes;
  if (out3) *out3 = hmac_blake2s(prk.bytes, {t2.bytes, ByteView(&three, 1)});
}

void mix_key(Secret<32>& chaining, ByteView input) { kdf(chaining.bytes, input, &chaining.bytes, nullptr, nullptr); }

void mix_key(Secret<32>& chaining, ByteView input, Secret<32>& key) {
  kdf(chaining.bytes, input, &chaining.bytes, &key.bytes, nullptr);
}

// The hash is both input and output; blake2s returns a new array, so the old value is read before
// it is replaced.
void mix_hash(Bytes32& hash, ByteView input) { hash = blake2s({hash, input}); }

// Returns false with the chaining key untouched when x25519 gives no result, for example for a
// low-order public key. With a key pointer it also derives an encryption key from the same step.
bool mix_dh(Secret<32>& chaining, const Bytes32& private_key, const Bytes32& public_key, Secret<32>* key) {
  auto shared = x25519(private_key, public_key);
  if (!shared) return false;
  Secret<32> dh(*shared);
  // The optional holds a plain array that does not wipe itself, unlike the Secret copy.
  secure_wipe(*shared);
  if (key) {
    mix_key(chaining, dh.bytes, *key);
  } else {
    mix_key(chaining, dh.bytes);
  }
  return true;
}

// psk2: the preshared key enters last, through the hash as well as the chaining key.
void mix_preshared(Secret<32>& chaining, Bytes32& hash, const Secret<32>& psk, Secret<32>& key) {
  Secret<32> tau;
  // One derivation yields three values: the next chaining key, tau for the hash, and the key that
  // seals the empty field of the response.
  kdf(chaining.bytes, psk.bytes, &chaining.bytes, &tau.bytes, &key.bytes);
  mix_hash(hash, tau.bytes);
}

Secret<32> initial_chaining() { return Secret<32>(blake2s({text_bytes(kConstruction)})); }

Bytes32 initial_hash(const Bytes32& responder_public) {
  Bytes32 hash = blake2s({blake2s({text_bytes(kConstruction)}), text_bytes(kIdentifier)});
  // Mixing in the responder's public key gives each direction its own starting hash, hence the
  // separate hash_to_peer and hash_to_self.
  mix_hash(hash, responder_public);
  return hash;
}

std::optional<SessionKeys> split(const Secret<32>& chaining, const HandshakeState& state, bool initiator) {
  SessionKeys keys;
  Secret<32> first, second;
  kdf(chaining.bytes, {}, &first.bytes, &second.bytes, nullptr);
  // The initiator sends with the first key and the responder receives with it, so the two ends
  // pair up. Swapping the flag on one side would leave both sending with the same key.
  keys.send = initiator ? first : second;
  keys.receive = initiator ? second : first;
  keys.local_index = state.local_index;
  keys.remote_index = state.remote_index;
  keys.initiator = initiator;
  return keys;
}

template <std::size_t N>
Bytes32 copy32(std::span<const std::uint8_t, N> message, std::size_t offset) {
  // The caller must make sure that offset + 32 does not pass the end of the message.
  Bytes32 out{};
  std::copy_n(message.begin() + offset, out.size(), out.begin());
  return out;
}

}  // namespace

Timestamp tai64n(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  // At the epoch itself the label is 2^62 + 10, written as 40 00 00 00 00 00 00 0A.
  const std::uint64_t label = (std::uint64_t{1} << 62) + 10 + static_cast<std::uint64_t>(seconds.count());
  const auto ns = static_cast<std::uint32_t>(nanos.count());
  Timestamp out{};
  // Most significant byte first, so comparing two labels byte by byte orders them by time, with
  // the nanoseconds deciding between equal seconds.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(label >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(ns >> (24 - 8 * i));
  return out;
}

std::optional<StaticKeys> StaticKeys::create(const Bytes32& private_key, const Bytes32& peer_public_key,
                                             const std::optional<Bytes32>& preshared_key) {
  auto public_key = x25519_base(private_key);
  // This result depends on static keys alone, so it is computed once here and reused by each
  // handshake.
  auto static_static = x25519(private_key, peer_public_key);
  if (!public_key || !static_static) return std::nullopt;
  StaticKeys keys;
  keys.private_key.bytes = private_key;
  keys.public_key = *public_key;
  keys.peer_public_key = peer_public_key;
  if (preshared_key) keys.preshared_key.bytes = *preshared_key;
  keys.static_static.bytes = *static_static;
  secure_wipe(*static_static);
  keys.hash_to_peer = initial_hash(peer_public_key);
  keys.hash_to_self = initial_hash(keys.public_key);
  keys.mac1_key_peer = blake2s({text_bytes(kLabelMac1), peer_public_key});
  keys.mac1_key_self = blake2s({text_bytes(kLabelMac1), keys.public_key});
  keys.cookie_key_peer = blake2s({text_bytes(kLabelCookie), peer_public_key});
  keys.cookie_key_self = blake2s({text_bytes(kLabelCookie), keys.public_key});
  return keys;
}

std::optional<HandshakeState> write_initiation(const StaticKeys& keys, std::uint32_t local_index,
                                               const Bytes32& ephemeral_private, const Timestamp& timestamp,
                                               InitiationMessage message) {
  auto ephemeral_public = x25519_base(ephemeral_private);
  if (!ephemeral_public) return std::nullopt;
  HandshakeState state;
  state.chaining = initial_chaining();
  // The peer is the responder here, so the hash starts from its public key; read_initiation starts
  // from hash_to_self to match.
  state.hash = keys.hash_to_peer;
  state.ephemeral_private.bytes = ephemeral_private;
  state.local_index = local_index;

  // The MAC fields stay zero from this fill. They cover the bytes before them, so they can be
  // written only after this function has returned.
  std::fill(message.begin(), message.end(), std::uint8_t{0});
  store_le32(message, static_cast<std::uint32_t>(MessageType::Initiation));
  store_le32(message.subspan(initiation::kSender), local_index);
  std::copy(ephemeral_public->begin(), ephemeral_public->end(), message.begin() + initiation::kEphemeral);
  mix_key(state.chaining, *ephemeral_public);
  mix_hash(state.hash, *ephemeral_public);

  Secret<32> key;
  if (!mix_dh(state.chaining, ephemeral_private, keys.peer_public_key, &key)) return std::nullopt;
  auto sealed_static = message.subspan(initiation::kStatic, 32 + kTagSize);
  // Counter 0 serves for each sealed field because mix_key or mix_preshared derives a new key
  // before the next one; sealing twice under one key would repeat a nonce.
  if (!aead_seal(key.bytes, counter_nonce(0), state.hash, keys.public_key, sealed_static)) return std::nullopt;
  // The ciphertext with its tag is hashed, not the plaintext, and it becomes part of the
  // associated data of the next field.
  mix_hash(state.hash, sealed_static);

  mix_key(state.chaining, keys.static_static.bytes, key);
  auto sealed_time = message.subspan(initiation::kTimestamp, kTimestampSize + kTagSize);
  if (!aead_seal(key.bytes, counter_nonce(0), state.hash, timestamp, sealed_time)) return std::nullopt;
  mix_hash(state.hash, sealed_time);
  return state;
}

std::optional<SessionKeys> read_response(const StaticKeys& keys, const HandshakeState& state,
                                         std::span<const std::uint8_t, response::kSize> message) {
  // Works on a copy, so a response that fails to verify leaves the caller's state fit for trying
  // another.
  HandshakeState next = state;
  next.remote_index = load_le32(message.subspan(response::kSender));
  next.remote_ephemeral = copy32(message, response::kEphemeral);
  mix_key(next.chaining, next.remote_ephemeral);
  mix_hash(next.hash, next.remote_ephemeral);
  // Ephemeral with ephemeral first, then our static key with the peer's ephemeral: the order in
  // which write_response mixes them.
  if (!mix_dh(next.chaining, state.ephemeral_private.bytes, next.remote_ephemeral, nullptr)) return std::nullopt;
  if (!mix_dh(next.chaining, keys.private_key.bytes, next.remote_ephemeral, nullptr)) return std::nullopt;

  Secret<32> key;
  mix_preshared(next.chaining, next.hash, keys.preshared_key, key);
  auto sealed_empty = message.subspan(response::kEmpty, kTagSize);
  // Gives the zero-length output span a valid address, since the field decrypts to nothing.
  std::array<std::uint8_t, 1> nothing{};
  // A valid tag shows that the peer reached the same chaining key and hash, the preshared key
  // included.
  if (!aead_open(key.bytes, counter_nonce(0), next.hash, sealed_empty, std::span(nothing).first(0))) {
    return std::nullopt;
  }
  return split(next.chaining, next, true);
}

std::optional<ReceivedInitiation> read_initiation(const StaticKeys& keys,
                                                  std::span<const std::uint8_t, initiation::kSize> message) {
  ReceivedInitiation received;
  HandshakeState& state = received.state;
  state.chaining = initial_chaining();
  state.hash = keys.hash_to_self;
  state.remote_index = load_le32(message.subspan(initiation::kSender));
  state.remote_ephemeral = copy32(message, initiation::kEphemeral);
  mix_key(state.chaining, state.remote_ephemeral);
  mix_hash(state.hash, state.remote_ephemeral);

  Secret<32> key;
  // Our private key with the sender's ephemeral gives the same secret as the sender's ephemeral
  // private key with our public key.
  if (!mix_dh(state.chaining, keys.private_key.bytes, state.remote_ephemeral, &key)) return std::nullopt;
  auto sealed_static = message.subspan(initiation::kStatic, 32 + kTagSize);
  Bytes32 initiator_static{};
  if (!aead_open(key.bytes, counter_nonce(0), state.hash, sealed_static, initiator_static)) return std::nullopt;
  // One peer only: any other initiator is turned away before more work is done.
  if (!equal_constant_time(initiator_static, keys.peer_public_key)) return std::nullopt;
  // Follows the open, which needs the hash as it stood before this field was sealed.
  mix_hash(state.hash, sealed_static);

  mix_key(state.chaining, keys.static_static.bytes, key);
  auto sealed_time = message.subspan(initiation::kTimestamp, kTimestampSize + kTagSize);
  // The timestamp is only decrypted and handed back; it is not compared with earlier ones here.
  if (!aead_open(key.bytes, counter_nonce(0), state.hash, sealed_time, received.timestamp)) return std::nullopt;
  mix_hash(state.hash, sealed_time);
  return received;
}

std::optional<SessionKeys> write_response(const StaticKeys& keys, const HandshakeState& state,
                                          std::uint32_t local_index, const Bytes32& ephemeral_private,
                                          ResponseMessage message) {
  auto ephemeral_public = x25519_base(ephemeral_private);
  if (!ephemeral_public) return std::nullopt;
  HandshakeState next = state;
  next.local_index = local_index;
  std::fill(message.begin(), message.end(), std::uint8_t{0});
  store_le32(message, static_cast<std::uint32_t>(MessageType::Response));
  store_le32(message.subspan(response::kSender), local_index);
  // Echoes the index the initiator chose, so that it can match the response to its handshake.
  store_le32(message.subspan(response::kReceiver), state.remote_index);
  std::copy(ephemeral_public->begin(), ephemeral_public->end(), message.begin() + response::kEphemeral);
  mix_key(next.chaining, *ephemeral_public);
  mix_hash(next.hash, *ephemeral_public);
  if (!mix_dh(next.chaining, ephemeral_private, state.remote_ephemeral, nullptr)) return std::nullopt;
  // Pairs with the initiator's static key, which read_initiation has already checked to be the
  // configured peer's.
  if (!mix_dh(next.chaining, ephemeral_private, keys.peer_public_key, nullptr)) return std::nullopt;

  Secret<32> key;
  mix_preshared(next.chaining, next.hash, keys.preshared_key, key);
  auto sealed_empty = message.subspan(response::kEmpty, kTagSize);
  // This tag is not mixed into the hash, and read_response does not mix it either: split derives
  // the session keys from the chaining key alone.
  if (!aead_seal(key.bytes, counter_nonce(0), next.hash, {}, sealed_empty)) return std::nullopt;
  return split(next.chaining, next, false);
}

}  // namespace velkar::wg
