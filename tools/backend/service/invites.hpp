#pragma once
// Invite codes as typed by players; their rows are in store/invite_store.
#include <string>
#include <string_view>

#include "store/invite_store.hpp"

namespace velkar::backend {

// Trimmed and upper-cased: codes are typed by hand.
std::string normalize_invite_code(std::string_view text);

}  // namespace velkar::backend
