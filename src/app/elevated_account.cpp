/*
 * Compares the account named on the command line with the current user's as exact text; an empty
 * option value counts as no option.
 */
#include "app/elevated_account.hpp"

#include "app/command_line.hpp"
#include "platform/os.hpp"

namespace velkar {

bool started_for_another_account(const Words& words, const std::optional<std::string>& current_user) {
  const auto asked_by = find_option_value(words, os::kAskedByOption);
  if (!asked_by || asked_by->empty() || !current_user) return false;
  return *asked_by != *current_user;
}

}  // namespace velkar
