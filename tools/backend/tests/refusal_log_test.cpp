// Refusals at a connection limit: one line per interval, carrying the count.
#include <gtest/gtest.h>

#include "http/refusal_log.hpp"

namespace velkar::backend {
namespace {

TEST(RefusalLog, OneLinePerIntervalWithTheCount) {
  using namespace std::chrono_literals;
  RefusalLog log(10s);
  // Times are handed in, so the test moves through the interval without sleeping.
  RefusalLog::Time t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(log.take_line(t0), "") << "nothing refused, nothing written";
  for (int i = 0; i < 3; ++i) log.note(RefusalLog::Limit::per_address);
  log.note(RefusalLog::Limit::total);
  // The empty call before this one, at the same instant, did not start an interval.
  EXPECT_EQ(log.take_line(t0),
            "http: connection limit reached: 4 connections refused (3 over the per-address cap, 1 over the total)");
  for (int i = 0; i < 1000; ++i) log.note(RefusalLog::Limit::per_address);
  EXPECT_EQ(log.take_line(t0 + 9s), "") << "within the interval the count only grows";
  // Exactly ten seconds is enough, and the count is 1000, not 1004, because writing a line starts
  // it again from zero.
  EXPECT_NE(log.take_line(t0 + 10s).find(": 1000 connections refused"), std::string::npos);
  log.note(RefusalLog::Limit::total);
  EXPECT_NE(log.take_line(t0 + 11s, /*final=*/true).find(": 1 connections refused"), std::string::npos)
      << "the last count is written when the server stops";
}

}  // namespace
}  // namespace velkar::backend
