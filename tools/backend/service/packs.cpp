/*
 * Looks packs up by exact id in a table fixed at compile time; an unknown id gives nullopt, and
 * 2900 means 29 baht.
 */
#include "service/packs.hpp"

#include <array>

namespace velkar::backend {
namespace {

constexpr std::array<Pack, 3> kPacks{{
    {"starter_30h", 2900, 30},
    {"gamer_80h", 5900, 80},
    {"pro_160h", 9900, 160},
}};

}  // namespace

std::span<const Pack> all_packs() { return kPacks; }

std::optional<Pack> find_pack(std::string_view id) {
  for (const Pack& p : kPacks) {
    if (p.id == id) return p;
  }
  return std::nullopt;
}

}  // namespace velkar::backend
