/*
 * Marks an AccountView as loading and tells whether a refresh still belongs to it, by comparing
 * generations.
 */
#include "ui/tasks/account_stamp.hpp"

namespace velkar::ui {

AccountStamp begin_loading(AccountView& view) {
  std::lock_guard lock(view.mutex);
  view.loading = true;
  // Read under the same lock that sets loading, so flag and stamp belong together.
  return {view.account_generation, view.region_generation};
}

void abandon_loading(AccountView& view, AccountStamp stamp) {
  std::lock_guard lock(view.mutex);
  // After a change, loading may belong to a newer refresh.
  if (same_account_and_region(view, stamp)) view.loading = false;
}

bool same_account(const AccountView& view, AccountStamp stamp) {
  return view.account_generation == stamp.account_generation;
}

bool same_account_and_region(const AccountView& view, AccountStamp stamp) {
  return same_account(view, stamp) && view.region_generation == stamp.region_generation;
}

}  // namespace velkar::ui
