#pragma once
// Invite codes in the store: a use limit and a credit grant per use.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace velkar::backend {

struct Invite {
  std::string code;
  std::int64_t uses_left = 0;
  std::int64_t grant_secs = 0;
};

std::expected<std::optional<Invite>, std::string> find_invite(Database& db, std::string_view code);
std::expected<void, std::string> save_invite(Database& db, const Invite& invite, std::int64_t now_ms);
// Takes one use and records who took it.
std::expected<void, std::string> use_invite(Database& db, std::string_view code, std::string_view user_id,
                                            std::int64_t now_ms);
std::expected<bool, std::string> has_redeemed(Database& db, std::string_view code, std::string_view user_id);

}  // namespace velkar::backend
