#pragma once
// PromptPay payment payloads in the EMVCo merchant-presented QR format.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velkar::backend {

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF), as the payload's tag 63 requires.
std::uint16_t crc16_ccitt(std::string_view data);

// The receiving PromptPay id: a 10-digit mobile number starting with 0, a
// 13-digit national or tax id, or a 15-digit e-wallet id.
bool is_valid_promptpay_id(std::string_view id);

// Dynamic payload for an amount in satang; reference (up to 25 characters) goes
// into the additional-data field so a payment can be matched to its order.
std::expected<std::string, std::string> promptpay_payload(std::string_view promptpay_id, std::int64_t amount_satang,
                                                          std::string_view reference);

}  // namespace velkar::backend
