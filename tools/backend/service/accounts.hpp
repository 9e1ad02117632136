#pragma once
// Accounts as the API shows and accepts them; their rows are in store/account_store.
#include <optional>
#include <string>
#include <string_view>

#include "json/strict_json.hpp"
#include "store/account_store.hpp"

namespace velkar::backend {

Json user_json(const User& user);

// Lower-cases ASCII letters; the result is valid when it has 3 to 32 characters
// from a-z, 0-9, ".", "_", "-".
std::string normalize_username(std::string_view text);
bool is_valid_username(std::string_view normalized);
// Trimmed; 1 to 64 bytes of valid UTF-8 without control characters.
std::optional<std::string> clean_display_name(std::string_view text);

}  // namespace velkar::backend
