/*
 * Builds the payment text from nested tag-length-value fields. Id, amount and reference are
 * checked first, so a refusal returns an error text and never a partial payload. The checksum
 * comes last because it covers everything before it.
 */
#include "service/promptpay.hpp"

#include <fmt/format.h>

namespace velkar::backend {
namespace {

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// The length is the value's byte count padded to two digits, so values must stay under 100 bytes:
// tag 53 with 764 gives 5303764.
std::string tlv(std::string_view tag, std::string_view value) { return fmt::format("{}{:02}{}", tag, value.size(), value); }

}  // namespace

std::uint16_t crc16_ccitt(std::string_view data) {
  std::uint16_t crc = 0xFFFF;
  for (unsigned char byte : data) {
    crc ^= static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

bool is_valid_promptpay_id(std::string_view id) {
  if (!all_digits(id)) return false;
  return (id.size() == 10 && id[0] == '0') || id.size() == 13 || id.size() == 15;
}

std::expected<std::string, std::string> promptpay_payload(std::string_view id, std::int64_t amount_satang,
                                                          std::string_view reference) {
  if (!is_valid_promptpay_id(id)) return std::unexpected("invalid PromptPay id");
  if (amount_satang <= 0) return std::unexpected("amount must be positive");
  if (reference.size() > 25) return std::unexpected("reference longer than 25 characters");
  std::string account;
  if (id.size() == 10) {
    // Dropping the leading 0 and prefixing 0066 turns the 10 digits into 13.
    account = tlv("01", "0066" + std::string(id.substr(1)));  // mobile number in international form
  } else if (id.size() == 13) {
    account = tlv("02", id);
  } else {
    account = tlv("03", id);
  }
  // Integer division keeps satang exact: 2905 gives 29.05.
  std::string amount = fmt::format("{}.{:02}", amount_satang / 100, amount_satang % 100);
  std::string out = tlv("00", "01") + tlv("01", "12") + tlv("29", tlv("00", "A000000677010111") + account) +
                    tlv("53", "764") + tlv("54", amount) + tlv("58", "TH");
  if (!reference.empty()) out += tlv("62", tlv("05", reference));
  // The checksum's own tag and length (63, 04) are part of the checksummed text, so they must be
  // appended first.
  out += "6304";
  out += fmt::format("{:04X}", crc16_ccitt(out));
  return out;
}

}  // namespace velkar::backend
