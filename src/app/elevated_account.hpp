#pragma once
// The copy of the program that an elevated relaunch started, told apart when it
// runs as another account than the one that asked (UAC consent given with an
// administrator's password): that account has neither the user's sign-in nor
// the game's log.
#include <optional>
#include <string>

#include "app/modes.hpp"

namespace velkar {

// True only when the command line names the asking account and it differs from
// current_user; an unknown current user or no such option is not a difference.
bool started_for_another_account(const Words& words, const std::optional<std::string>& current_user);

}  // namespace velkar
