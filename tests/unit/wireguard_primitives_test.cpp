// Known-answer tests of the primitive wrappers on libgcrypt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wireguard/aead.hpp"
#include "wireguard/crypto.hpp"
#include "wireguard/replay_window.hpp"

namespace velkar::wg {
namespace {

// Checks the X25519, BLAKE2s, HMAC and AEAD wrappers and the replay window against fixed expected
// values. The tests keep their vectors as hex text, which hex() and hex_array() turn into the byte
// containers the wrappers take, while bytes_of() does the same for plain text. Wrappers that can
// fail are asserted before their result is read, so a library failure ends the test instead of
// dereferencing nothing. The AEAD tests compare sealed bytes with the vector first and only then
// open them, so a seal and open that agree on a wrong format still fail.
std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// A vector of the wrong length fails the test here but cannot overrun the array: the copy stops at
// the shorter of the two sizes and the rest stays zero. EXPECT is used because ASSERT returns
// without a value and so works only in void functions.
template <std::size_t N>
std::array<std::uint8_t, N> hex_array(std::string_view text) {
  auto bytes = hex(text);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// Takes the characters alone, with no terminating zero, since that byte would change every digest
// and tag.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// RFC 7748 section 5.2 and 6.1.
TEST(WireguardX25519, MatchesRfc7748Vectors) {
  struct Case {
    const char* scalar;
    const char* point;
    const char* result;
  };
  // The raw inputs exercise the bit handling of RFC 7748. The first scalar starts with a5, whose
  // low three bits must be cleared to give a0. The second point ends in 93, whose top bit must be
  // ignored, leaving 13. A wrapper that skips either step gets a different result.
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const auto& c : cases) {
    auto result = x25519(hex_array<32>(c.scalar), hex_array<32>(c.point));
    ASSERT_TRUE(result) << c.scalar;
    EXPECT_EQ(*result, hex_array<32>(c.result)) << c.scalar;
  }
  // The scalar of the third row again, now multiplied by the standard base point, so the key
  // generation path is checked apart from the shared secret.
  auto alice_public = x25519_base(hex_array<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  ASSERT_TRUE(alice_public);
  EXPECT_EQ(*alice_public, hex_array<32>("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
}

TEST(WireguardX25519, RejectsLowOrderPoints) {
  const auto scalar = hex_array<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // Clamping makes the scalar a multiple of 8, which takes each of these small-order points to the
  // all-zero result whatever the key is. Such a shared secret depends on no private key, so x25519
  // must report failure instead of returning it.
  const char* low_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const char* point : low_order) EXPECT_FALSE(x25519(scalar, hex_array<32>(point))) << point;
}

TEST(WireguardBlake2s, MatchesKnownDigests) {
  // RFC 7693 appendix B.
  EXPECT_EQ(blake2s({bytes_of("abc")}),
            hex_array<32>("508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"));
  // Split input hashes like the whole.
  EXPECT_EQ(blake2s({bytes_of("a"), bytes_of(""), bytes_of("bc")}), blake2s({bytes_of("abc")}));
  // Keyed: the reference implementation's KAT (key 00..1f, empty input), and the
  // 16-byte form used for MAC1/MAC2.
  std::vector<std::uint8_t> key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  // The message for the keyed case is the three bytes 0, 1, 2. BLAKE2s mixes the output length
  // into its starting state, so the 16-byte tag expected below is not the first half of a 32-byte
  // one.
  std::vector<std::uint8_t> three = {0, 1, 2};
  EXPECT_EQ(blake2s_mac(key, {three}), hex_array<16>("1e2a79436a7796a3e9826bfedf07659f"));
  // HMAC is the two-pass construction around the hash, not BLAKE2s's own keyed mode, so it has a
  // vector of its own. The message comes in two parts to show that the split leaves the result
  // unchanged.
  EXPECT_EQ(hmac_blake2s(bytes_of("key"), {bytes_of("The quick brown fox "), bytes_of("jumps over the lazy dog")}),
            hex_array<32>("f93215bb90d4af4c3061cd932fb169fb8bb8a91d0b4022baea1271e1323cd9a0"));
}

// Plaintext of both AEAD tests, 114 bytes long. That is one full 64-byte ChaCha20 block and 50
// bytes of a second, so a partial last block is covered too.
const char* kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";

// RFC 8439 section 2.8.2.
TEST(WireguardAead, SealsAndOpensRfc8439Vector) {
  auto key = hex_array<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto nonce = hex_array<12>("070000004041424344454647");
  auto ad = hex("50515253c0c1c2c3c4c5c6c7");
  auto plain = bytes_of(kSunscreen);
  // The ciphertext, as long as the plaintext, followed in the last row by the 16-byte tag.
  auto expected = hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b29"
      "05d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b"
      "6116"
      "1ae10b594f09e26a7e902ecbd0600691");
  // The caller sizes the output: 114 bytes of text and the tag make 130.
  std::vector<std::uint8_t> sealed(plain.size() + kTagSize);
  ASSERT_TRUE(aead_seal(key, nonce, ad, plain, sealed));
  EXPECT_EQ(sealed, expected);

  // A kept handle gives the same for repeated use, and rejects any changed bit.
  auto aead = Aead::create(key);
  ASSERT_TRUE(aead);
  std::vector<std::uint8_t> opened(plain.size());
  // The second round fails if the handle carries cipher or tag state over from the first message.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(aead->open(nonce, ad, sealed, opened));
    EXPECT_EQ(opened, plain);
  }
  // Byte 0 and byte 113 are the first and last of the ciphertext, byte 129 the last of the tag.
  // Each pass starts from a fresh copy, so just one bit differs at a time.
  for (std::size_t flip : {std::size_t{0}, plain.size() - 1, sealed.size() - 1}) {
    auto tampered = sealed;
    tampered[flip] ^= 1;
    EXPECT_FALSE(aead->open(nonce, ad, tampered, opened)) << flip;
  }
  // The additional data is not part of the sealed bytes, but the tag covers it, so a change there
  // must be refused as well.
  auto other_ad = ad;
  other_ad[0] ^= 1;
  EXPECT_FALSE(aead->open(nonce, other_ad, sealed, opened));
}

TEST(WireguardAead, CounterNonceIsLittleEndianAfterFourZeroBytes) {
  // All eight counter bytes differ, so any wrong byte order shows: 08, the lowest, comes right
  // after the zeros.
  EXPECT_EQ(counter_nonce(0x0102030405060708ULL), hex_array<12>("000000000807060504030201"));
}

// draft-irtf-cfrg-xchacha-03 sections 2.2.1 and A.3.1.
TEST(WireguardXChaCha, MatchesDraftVectors) {
  auto key = hex_array<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  auto nonce16 = hex_array<16>("000000090000004a0000000031415927");
  // HChaCha20 is the first half of XChaCha20: it turns the key and 16 nonce bytes into a subkey.
  // Testing it alone tells a wrong subkey from a fault in the sealing below.
  auto subkey = hchacha20(key, nonce16);
  ASSERT_TRUE(subkey);
  EXPECT_EQ(*subkey, hex_array<32>("82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc"));

  auto aead_key = hex_array<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto nonce24 = hex_array<24>("404142434445464748494a4b4c4d4e4f5051525354555657");
  auto ad = hex("50515253c0c1c2c3c4c5c6c7");
  auto plain = bytes_of(kSunscreen);
  auto expected = hex(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216"
      "cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13"
      "b52e"
      "c0875924c1c7987947deafd8780acf49");
  std::vector<std::uint8_t> sealed(plain.size() + kTagSize);
  ASSERT_TRUE(xaead_seal(aead_key, nonce24, ad, plain, sealed));
  EXPECT_EQ(sealed, expected);
  std::vector<std::uint8_t> opened(plain.size());
  ASSERT_TRUE(xaead_open(aead_key, nonce24, ad, sealed, opened));
  EXPECT_EQ(opened, plain);
  nonce24[0] ^= 1;  // the first 16 bytes reach the subkey
  EXPECT_FALSE(xaead_open(aead_key, nonce24, ad, sealed, opened));
}

// Each row: counters offered in order, and whether each is accepted.
TEST(WireguardReplayWindow, AcceptsEachCounterOnceWithinTheWindow) {
  constexpr std::uint64_t W = ReplayWindow::kWindowSize;
  // Exclusive upper bound: 999,999 is accepted, 1,000,000 is not.
  constexpr std::uint64_t kLimit = 1'000'000;
  // The two lists run in parallel and must be equally long, as the loop indexes accepted by the
  // length of counters.
  struct Case {
    const char* name;
    std::vector<std::uint64_t> counters;
    std::vector<bool> accepted;
  };
  // In the window edge row the highest counter is W + 10, so 10 is exactly W behind and still
  // fits, while 9 is one too old. In the long jump row 12805 follows 5; 12804 was never offered,
  // so a stale bit left by the jump must not make it look used.
  const std::vector<Case> cases = {
      {"in order", {0, 1, 2, 3}, {true, true, true, true}},
      {"duplicates", {0, 0, 5, 5, 4, 4}, {true, false, true, false, true, false}},
      {"reordered", {3, 1, 2, 0, 1}, {true, true, true, true, false}},
      {"at least 2048 behind is kept", {3000, 3000 - 2048, 3000 - 2047, 3000 - 2048}, {true, true, true, false}},
      {"window edge", {W + 10, 10, 9}, {true, true, false}},
      {"long jump clears old bits", {5, 5 + 64 * 200, 5 + 64 * 200 - 1, 5}, {true, true, true, false}},
      {"jump by one block reuses the ring", {63, 64, 64 + 64 * 64, 64 + 64 * 63}, {true, true, true, true}},
      {"limit", {kLimit - 1, kLimit, kLimit + 1}, {true, false, false}},
  };
  for (const auto& c : cases) {
    ReplayWindow window;
    for (std::size_t i = 0; i < c.counters.size(); ++i) {
      // Asked before accept(), which records the counter and would change the answer. It must not
      // record anything itself, or the accept() that follows would refuse a new counter.
      const bool check = window.would_accept(c.counters[i], kLimit);
      EXPECT_EQ(window.accept(c.counters[i], kLimit), c.accepted[i]) << c.name << " #" << i;
      EXPECT_EQ(check, c.accepted[i]) << c.name << " #" << i;
    }
  }
  // The row that goes 2048 back, from 3000 to 952, holds only with a window at least this large.
  static_assert(ReplayWindow::kWindowSize >= 2048);
}

}  // namespace
}  // namespace velkar::wg
