// The start page a test run names: matched against the page table's names.
#include <gtest/gtest.h>

#include "ui/pages/page_table.hpp"

namespace velkar::ui {
namespace {

TEST(PageTable, ATestRunNamesItsStartPageAnyCaseAndAnUnknownNameGivesTheFirst) {
  struct Case {
    const char* name;
    Page page;
  } cases[] = {
      {"nodes", Page::Nodes},     {"TOPUP", Page::Topup},     {"Settings", Page::Settings},
      {"dashboard", Page::Dashboard}, {"wallet", Page::Dashboard}, {"", Page::Dashboard},
      {"settings ", Page::Dashboard},
  };
  for (const Case& c : cases) EXPECT_EQ(page_for_test_hook(c.name), c.page) << '"' << c.name << '"';
}

}  // namespace
}  // namespace velkar::ui
