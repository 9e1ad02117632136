#pragma once
// The three top-up packs the client's top-up page offers.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velkar::backend {

struct Pack {
  std::string_view id;
  std::int64_t price_satang;  // 1 baht = 100 satang
  std::int64_t hours;
};

std::span<const Pack> all_packs();
std::optional<Pack> find_pack(std::string_view id);

}  // namespace velkar::backend
