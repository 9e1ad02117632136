#pragma once
// Accounts and bearer tokens in the store.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace velkar::backend {

struct User {
  std::string id;
  std::string username;
  std::string display_name;
  std::int64_t balance_secs = 0;
  bool is_admin = false;
};

using UserLookup = std::expected<std::optional<User>, std::string>;
UserLookup find_user_by_name(Database& db, std::string_view username);
UserLookup find_user_by_id(Database& db, std::string_view id);
UserLookup find_user_by_token(Database& db, std::string_view token);
std::expected<std::optional<std::string>, std::string> password_hash_of(Database& db, std::string_view user_id);

struct NewUser {
  std::string username;
  std::string display_name;
  std::string password_hash;  // empty: the account signs in only by token
  std::int64_t balance_secs = 0;
};
std::expected<User, std::string> insert_user(Database& db, const NewUser& user, std::int64_t now_ms);

// Stores the digest of a fresh token and returns the token text (the only copy).
std::expected<std::string, std::string> issue_token(Database& db, std::string_view user_id, std::int64_t now_ms);
std::expected<void, std::string> revoke_token(Database& db, std::string_view token);

std::expected<void, std::string> add_credit(Database& db, std::string_view user_id, std::int64_t secs);
std::expected<void, std::string> set_admin(Database& db, std::string_view user_id, bool is_admin);
// Takes `secs` from a balance that still holds `was`; false when it no longer does.
std::expected<bool, std::string> debit(Database& db, std::string_view user_id, std::int64_t was, std::int64_t secs);
std::expected<void, std::string> set_balance(Database& db, std::string_view user_id, std::int64_t secs);
std::expected<void, std::string> set_password_hash(Database& db, std::string_view user_id, std::string_view hash);

}  // namespace velkar::backend
