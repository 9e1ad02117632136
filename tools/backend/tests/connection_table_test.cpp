// Per-client connection caps and the whole-request deadline, on explicit times.
#include <gtest/gtest.h>

#include <vector>

#include "http/connection_table.hpp"

namespace velkar::backend {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kDeadline{10'000};
const ConnectionTable::Time t0{};

std::vector<int> overdue(ConnectionTable& table, ConnectionTable::Time now) {
  std::vector<int> fds;
  table.for_each_overdue(now, kDeadline, [&](int fd, const std::string&) { fds.push_back(fd); });
  return fds;
}

TEST(ConnectionTable, CapsEachClientAndFreesOnClose) {
  ConnectionTable table(2);
  table.opened(5, "192.0.2.1", t0);
  table.opened(6, "192.0.2.1", t0);
  EXPECT_FALSE(table.has_room_for("192.0.2.1"));
  EXPECT_TRUE(table.has_room_for("192.0.2.2"));
  table.closed(5);
  EXPECT_TRUE(table.has_room_for("192.0.2.1"));
  table.closed(5);  // a second report of the same close changes nothing
  table.opened(7, "192.0.2.1", t0);
  EXPECT_FALSE(table.has_room_for("192.0.2.1"));

  ConnectionTable uncapped(0);
  for (int fd = 0; fd < 100; ++fd) uncapped.opened(fd, "192.0.2.1", t0);
  EXPECT_TRUE(uncapped.has_room_for("192.0.2.1"));
}

TEST(ConnectionTable, RequestMustArriveWithinTheDeadlineOfItsWait) {
  ConnectionTable table(0);
  table.opened(5, "a", t0);  // never sends a whole request
  table.opened(6, "b", t0);  // sends one, is answered, then idles
  table.opened(7, "c", t0);  // its reply takes long to make
  table.opened(8, "d", t0);  // closed before its time is up
  table.request_arrived(6);
  table.reply_done(6, t0 + milliseconds(9'000));
  table.request_arrived(7);
  table.closed(8);

  EXPECT_EQ(overdue(table, t0 + kDeadline), std::vector<int>{});
  EXPECT_EQ(overdue(table, t0 + kDeadline + milliseconds(1)), std::vector<int>{5});
  EXPECT_EQ(overdue(table, t0 + milliseconds(15'000)), std::vector<int>{}) << "each wait is reported once";
  EXPECT_EQ(overdue(table, t0 + milliseconds(19'001)), std::vector<int>{6}) << "kept alive, idle since its reply";
  EXPECT_EQ(overdue(table, t0 + milliseconds(60'000)), std::vector<int>{});
}

}  // namespace
}  // namespace velkar::backend
