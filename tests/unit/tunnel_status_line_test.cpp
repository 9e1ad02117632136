/*
 * Checks the number formatting of the status line: byte counters drop the remainder, so 1023 bytes
 * read 0KB and 1048577 read 1024KB, while memory rounds, 11.96 becoming 12.0MB.
 */
#include <gtest/gtest.h>

#include "app/connect_status_line.hpp"

namespace velkar {
namespace {

TEST(TunnelStatusLine, FormatsCountersInWholeKibAndMemoryWithOneDecimal) {
  TunnelStatusView s;
  s.state = ConnectionState::Connected;
  s.message = "เชื่อมต่ออุโมงค์ 198.51.100.1:51820 แล้ว";
  s.route_count = 3;
  s.learned_routes = 1;
  s.tx_bytes = 1023;
  s.rx_bytes = 1024 * 1024 + 1;
  EXPECT_EQ(format_connect_status_line(s, 11.96F),
            "[Connected] เชื่อมต่ออุโมงค์ 198.51.100.1:51820 แล้ว | routes=3 (+1 log) | TX=0KB RX=1024KB | RAM=12.0MB");
}

}  // namespace
}  // namespace velkar
