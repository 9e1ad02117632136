#pragma once
// The signed-in pages, one row each: what the sidebar shows for a page, the
// header's title, its click table, its painters and the name a test run asks
// for it by. The chrome, the click dispatch, the painter and the start-page
// option all read this table; a page is its own file plus its row here.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ui/canvas.hpp"
#include "ui/hit_region.hpp"
#include "ui/pages/page_action.hpp"

namespace velkar::ui {

struct WindowState;
struct PageView;
class LogicalPainter;

// In sidebar order; a row's id is its place in the table.
enum class Page : std::uint8_t { Dashboard = 0, Nodes = 1, Topup = 2, Settings = 3 };

using PageRegions = std::vector<HitRegion<PageAction>>;

struct PageEntry {
  Page id;
  std::string_view test_hook;  // "--gui-smoke --tab NAME", ASCII case ignored
  std::string_view sidebar_label;
  std::string_view title;  // the header's
  // A line icon in the 16 x 16 logical box whose top-left corner is (x, y).
  void (*icon)(LogicalPainter& p, float x, float y, Argb color);
  PageRegions (*regions)(const WindowState& state, const PageView& view);
  void (*paint_shapes)(LogicalPainter& p, const WindowState& state, const PageView& view);
  void (*paint_texts)(LogicalPainter& p, const WindowState& state, const PageView& view);
};

std::span<const PageEntry> page_table();
const PageEntry& page_entry(Page page);

// The page a test run names, or the first page for a name no page has.
Page page_for_test_hook(std::string_view name);

}  // namespace velkar::ui
