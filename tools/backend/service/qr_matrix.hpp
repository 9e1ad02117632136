#pragma once
// A QR code as module rows: "1" dark, "0" light, top row first.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::backend {

std::expected<std::vector<std::string>, std::string> qr_matrix(std::string_view text);

}  // namespace velkar::backend
