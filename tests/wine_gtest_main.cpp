// main() of the Windows build's test binaries. CTest runs each of them through
// Wine once per group of suites rather than once per test, so a skipped test
// would otherwise only show as a "Passed" group: a run in which every selected
// test skipped exits 77, which the registrations report as "Skipped".
#include <gtest/gtest.h>
#include <gmock/gmock.h>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (result == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count()) return 77;
  return result;
}
