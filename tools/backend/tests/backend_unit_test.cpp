// Pure parts of the backend that the API tests do not reach: the PromptPay
// payload forms, node validation, user-name rules.
#include <gtest/gtest.h>

#include "service/accounts.hpp"
#include "service/nodes.hpp"
#include "service/promptpay.hpp"

namespace velkar::backend {
namespace {

// The nine ASCII digits are the usual check input for a CRC; a different start value or bit order
// would give another result.
TEST(PromptPay, CrcMatchesTheCcittFalseCheckValue) { EXPECT_EQ(crc16_ccitt("123456789"), 0x29B1); }

// Whole payloads for 59.05 THB with reference VK1; the last four characters
// (tag 63's CRC) were computed apart from this code, with Python's
// binascii.crc_hqx(payload_before_crc, 0xFFFF).
TEST(PromptPay, ReceivingIdKindsAndAmount) {
  // One receiving id and the complete payload expected for it; amount and reference are the same
  // in each case, so only tag 29, its length and the CRC differ.
  struct Case {
    const char* id;
    const char* payload;
  };
  const Case cases[] = {
      // Mobile number: tag 29's field 01, in international form (0066 instead of the leading 0).
      {"0812345678",
       "00020101021229370016A000000677010111011300668123456785303764540559.055802TH62070503VK1630413B7"},
      // National or tax id: field 02.
      {"1234567890123",
       "00020101021229370016A000000677010111021312345678901235303764540559.055802TH62070503VK163040EA8"},
      // E-wallet id: field 03.
      {"123456789012345",
       "00020101021229390016A00000067701011103151234567890123455303764540559.055802TH62070503VK1630469F7"},
  };
  for (const Case& c : cases) {
    // The amount goes in as hundredths of a baht: 5905 comes out as 540559.05, which is tag 54,
    // length 05 and the text 59.05. The reference VK1 becomes 0503VK1 inside tag 62, whose length
    // is therefore 07.
    auto payload = promptpay_payload(c.id, 5905, "VK1");
    ASSERT_TRUE(payload) << c.id;
    EXPECT_EQ(*payload, c.payload) << c.id;
  }
}

// Each refused call has one thing wrong: the id, a zero amount, or a reference of 26 characters.
TEST(PromptPay, RefusesBadInput) {
  EXPECT_FALSE(promptpay_payload("812345678", 100, ""));     // 9 digits
  EXPECT_FALSE(promptpay_payload("1812345678", 100, ""));    // mobile must start with 0
  EXPECT_FALSE(promptpay_payload("08123456a8", 100, ""));
  EXPECT_FALSE(promptpay_payload("0812345678", 0, ""));
  EXPECT_FALSE(promptpay_payload("0812345678", 100, std::string(26, 'A')));
  // The control: the id and amount used above pass with an empty reference, so the refusals come
  // from the part that was changed.
  EXPECT_TRUE(promptpay_payload("0812345678", 100, ""));
}

// The quotes belong to the constant, so it can be pasted into JSON text as a complete value.
constexpr const char* kKey = "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"";

// The extra text lands after the last member, so it must be empty or start with a comma. It can
// also repeat a member already written, which one of the refused cases does with name.
std::string node(const std::string& extra, const std::string& id = "n1") {
  return "{\"id\":\"" + id + "\",\"name\":\"N\",\"region\":\"eu\",\"probe_ip\":\"192.0.2.1\",\"public_key\":" +
         kKey + ",\"endpoint\":\"192.0.2.1:51820\"" + extra + "}";
}

TEST(NodesFile, DefaultsOfAMinimalNode) {
  auto nodes = parse_nodes_file("[" + node("") + "]");
  ASSERT_TRUE(nodes) << nodes.error();
  const Node& n = nodes->front();
  EXPECT_EQ(n.status, "online");
  EXPECT_EQ(n.max_peers, 200u);
  EXPECT_EQ(n.estimated_game_ms, 160u);
  // The network is held as a number with the first octet highest: 0x0A is 10 and 0x42 is 66, so
  // this is 10.66.0.0.
  EXPECT_EQ(n.tunnel_subnet.network, 0x0A420000u);
  EXPECT_EQ(n.tunnel_subnet.prefix, 24);
  EXPECT_TRUE(n.uapi_socket.empty());
}

TEST(NodesFile, RefusesUnusableNodes) {
  const std::pair<std::string, const char*> cases[] = {
      {"{}", "expected a JSON array"},
      {"[" + node("") + "," + node("") + "]", "appears twice"},
      {"[" + node(",\"tunnel_subnet\":\"10.66.0.1/24\"") + "]", "tunnel_subnet"},
      {"[" + node(",\"tunnel_subnet\":\"10.66.0.0/31\"") + "]", "tunnel_subnet"},
      {"[" + node(",\"max_peers\":-1") + "]", "max_peers"},
      {"[" + node(",\"name\":\"again\"") + "]", "name"},
      {"[" + node("", "bad id") + "]", "id must be"},
      {"[{\"id\":\"x\",\"name\":\"N\",\"region\":\"eu\",\"public_key\":" + std::string(kKey) +
           ",\"endpoint\":\"e\"}]",
       "probe_ip"},
      {"[{\"id\":\"x\",\"name\":\"N\",\"region\":\"eu\",\"probe_ip\":\"192.0.2.1\",\"public_key\":\"AAAA\","
       "\"endpoint\":\"e\"}]",
       "public_key is not"},
  };
  for (const auto& [text, needle] : cases) {
    auto r = parse_nodes_file(text);
    ASSERT_FALSE(r) << text;
    // Matching part of the message shows that the file was refused for the intended reason and not
    // for some other slip in the JSON.
    EXPECT_NE(r.error().find(needle), std::string::npos) << r.error();
  }
}

TEST(Accounts, UserNameRules) {
  const std::pair<const char*, bool> cases[] = {
      {"abc", true},  {"Gamer_TH", true}, {"a.b-c_9", true}, {"ab", false},
      {"a b", false}, {"ผู้ใช้", false},     {"abc!", false},   {"", false},
  };
  // Names are normalized before the check, so the table tests the two calls together. With the two
  // checks below it fixes the length at 3 to 32 characters.
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_valid_username(normalize_username(name)), ok) << name;
  EXPECT_TRUE(is_valid_username(std::string(32, 'a')));
  EXPECT_FALSE(is_valid_username(std::string(33, 'a')));
  EXPECT_EQ(clean_display_name("  ProGamerTH  "), "ProGamerTH");
  // Trimming does not rescue a name with a line break inside, one that is blank once trimmed, or
  // bytes that are not UTF-8.
  EXPECT_FALSE(clean_display_name("a\nb"));
  EXPECT_FALSE(clean_display_name("   "));
  EXPECT_FALSE(clean_display_name("\xff"));
}

}  // namespace
}  // namespace velkar::backend
