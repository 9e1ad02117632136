#pragma once
// Which account and which region a refresh of the AccountView belongs to. The
// window raises the generations; a refresh reads them when it starts and writes
// only while they are unchanged.
#include <cstdint>

#include "ui/shared_records.hpp"

namespace velkar::ui {

struct AccountStamp {
  std::uint64_t account_generation = 0;
  std::uint64_t region_generation = 0;
};

// The starter's own step for both refreshes, on the window thread: loading = true,
// and the generations the result will belong to.
AccountStamp begin_loading(AccountView& view);

// Undoes begin_loading for a refresh that never ran.
void abandon_loading(AccountView& view, AccountStamp stamp);

// These two expect the caller to hold view.mutex.
bool same_account(const AccountView& view, AccountStamp stamp);
bool same_account_and_region(const AccountView& view, AccountStamp stamp);

}  // namespace velkar::ui
