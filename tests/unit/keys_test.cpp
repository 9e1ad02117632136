/*
 * Checks the path of a key between text and bytes: decoding with its exact error messages,
 * deriving the public text from a private key, and generating pairs. One fixed pair anchors the
 * derivation, and generated pairs, which have no known answer, are checked against that same
 * derivation.
 */
#include <gtest/gtest.h>

#include "config/keys.hpp"
#include "util/base64.hpp"

namespace velkar {
namespace {

constexpr const char* kAlicePrivate = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
constexpr const char* kAlicePublic = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";

TEST(DecodeKey, ReadsKeyTextOrNamesTheFault) {
  struct Case {
    std::string text;
    std::string error;  // empty: decodes
  };
  const std::string k = kAlicePublic;
  // Offsets count from 0, and the reported symbol is its character code: the space inside the text
  // is 32 at offset 4. Blanks are dropped at the ends only. In the last symbol case, 43 characters
  // carry 258 bits for a 256-bit key, so the final two must be zero: "o" (40) passes, "p" (41)
  // sets one.
  const Case cases[] = {
      {k, ""},
      {" \t" + k + " \r\n", ""},
      {k.substr(0, 43), "invalid base64 for PublicKey: Invalid padding"},
      {k + "=", "invalid base64 for PublicKey: Invalid padding"},
      {"AAAAAAAAAAAAAAAAAAAAAA==", "PublicKey must decode to 32 bytes, got 16"},
      {"", "PublicKey must decode to 32 bytes, got 0"},
      {"hSDw CYkw" + k.substr(8), "invalid base64 for PublicKey: Invalid symbol 32, offset 4."},
      {"hSDwCYkwp1R0i33ctD73Wg2-Og0mOBr066SpjqqbTmo=", "invalid base64 for PublicKey: Invalid symbol 45, offset 23."},
      {"hSDw=YkwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo", "invalid base64 for PublicKey: Invalid symbol 61, offset 4."},
      {"hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmp=", "invalid base64 for PublicKey: Invalid last symbol 112, offset 42."},
      {"hSDwC", "invalid base64 for PublicKey: Invalid input length: 5"},
  };
  for (const auto& c : cases) {
    auto key = decode_key(c.text, "PublicKey");
    if (c.error.empty()) {
      ASSERT_TRUE(key) << c.text << ": " << key.error();
      // Encoding again proves that the surrounding blanks left no trace in the bytes.
      EXPECT_EQ(base64_encode(*key), kAlicePublic);
    } else {
      ASSERT_FALSE(key) << c.text;
      EXPECT_EQ(key.error(), c.error) << c.text;
    }
  }
}

TEST(PublicKeyText, IsTheRfc7748PublicKeyOfThePrivateKey) {
  auto private_key = decode_key(kAlicePrivate, "PrivateKey");
  ASSERT_TRUE(private_key);
  EXPECT_EQ(public_key_text(*private_key).value(), kAlicePublic);
}

TEST(GenerateKeypair, GivesFreshPairsWhosePublicTextMatchesThePrivateKey) {
  auto a = generate_keypair();
  auto b = generate_keypair();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(a->private_key, b->private_key);
  EXPECT_NE(a->public_key, b->public_key);
  for (const KeyPair* pair : {&*a, &*b}) {
    // 32 bytes fill ten groups of three with two left over, giving 44 characters with one "=". 31
    // bytes would also give 44 and end in "=", so the decoding below settles the length.
    EXPECT_EQ(pair->public_key.size(), 44u);
    EXPECT_EQ(pair->public_key.back(), '=');
    EXPECT_TRUE(decode_key(pair->public_key, "public_key").has_value());
    EXPECT_EQ(public_key_text(pair->private_key).value(), pair->public_key);
  }
}

}  // namespace
}  // namespace velkar
