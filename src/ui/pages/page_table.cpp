/*
 * Gathers what the window needs to know about each page in one table: its id, test name, labels,
 * icon and the functions for click regions, shapes and texts. Callers either walk the table or
 * look up one row by id or test name, then call through the row's function pointers. The row order
 * carries meaning, because a page's id is used as its index, and compile-time checks guard this.
 */
#include "ui/pages/page_table.hpp"

#include <array>

#include "ui/pages/pages.hpp"
#include "ui/pages/sidebar_icons.hpp"
#include "util/text.hpp"

namespace velkar::ui {
namespace {

// A new page goes at the row equal to its Page value. The lambdas without captures adapt region
// functions that take fewer arguments to the common signature, and they convert to plain function
// pointers.
constexpr std::array kPages = {
    PageEntry{Page::Dashboard, "dashboard", "เชื่อมต่อเกม", "เชื่อมต่อลดปิงเกม", paint_bolt_icon,
              [](const WindowState&, const PageView&) { return dashboard_regions(); }, paint_dashboard_shapes,
              paint_dashboard_texts},
    PageEntry{Page::Nodes, "nodes", "เซิร์ฟเวอร์ / โหนด", "เลือกเซิร์ฟเวอร์ (Relay Nodes)", paint_server_icon,
              nodes_page_regions, paint_nodes_page_shapes, paint_nodes_page_texts},
    PageEntry{Page::Topup, "topup", "เติมชั่วโมง", "เติมชั่วโมงเล่นเกม (PromptPay)", paint_ring_icon,
              [](const WindowState&, const PageView& view) { return topup_page_regions(view); },
              paint_topup_page_shapes, paint_topup_page_texts},
    PageEntry{Page::Settings, "settings", "ตั้งค่า", "ตั้งค่าและข้อมูลระบบ", paint_signal_icon,
              [](const WindowState& state, const PageView&) { return settings_page_regions(state); },
              paint_settings_page_shapes, paint_settings_page_texts},
};

// page_entry indexes by id without searching, so two swapped rows would open the wrong page; here
// they stop the build instead.
constexpr bool ids_follow_rows() {
  for (std::size_t i = 0; i < kPages.size(); ++i) {
    if (static_cast<std::size_t>(kPages[i].id) != i) return false;
  }
  return true;
}

// The lookup returns the first match, so a duplicate name would leave the later page out of reach.
constexpr bool hooks_distinct() {
  for (std::size_t i = 0; i < kPages.size(); ++i) {
    if (kPages[i].test_hook.empty()) return false;
    for (std::size_t j = i + 1; j < kPages.size(); ++j) {
      if (kPages[i].test_hook == kPages[j].test_hook) return false;
    }
  }
  return true;
}

static_assert(ids_follow_rows(), "a page's id is its row");
static_assert(hooks_distinct(), "every page has a test-hook name of its own");
// Checks the bottom edge of the last item, so adding a page fails to compile once the list would
// run into the card.
static_assert(sidebar_item_top(static_cast<int>(kPages.size()) - 1) + kSidebarItemHeight <= kAccountCardTop,
              "the sidebar items end above the account card");

}  // namespace

// The span refers to the constant table, so it stays valid for the whole run.
std::span<const PageEntry> page_table() { return kPages; }

const PageEntry& page_entry(Page page) {
  const auto index = static_cast<std::size_t>(page);
  // An id outside the table, such as 7 with four rows, falls back to row 0, the dashboard.
  return kPages[index < kPages.size() ? index : 0];
}

// Case is ignored, so "Nodes" finds "nodes". An unknown or empty name gives the first page rather
// than an error.
Page page_for_test_hook(std::string_view name) {
  for (const PageEntry& entry : kPages) {
    if (ascii_iequals(entry.test_hook, name)) return entry.id;
  }
  return kPages.front().id;
}

}  // namespace velkar::ui
