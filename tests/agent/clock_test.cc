// The clock seam of the test builds: a fixed time while a FixedClock lives,
// the system's time otherwise.
#include <gtest/gtest.h>

#include <ctime>

#include "agent/globals.h"
#include "tests/support/fixed_clock.h"

namespace {

TEST(TestClock, FixedWhileSetThenTheSystemsAgain) {
  {
    qtest::FixedClock clock(1700000000);
    EXPECT_EQ(get_time(), 1700000000);
    clock.advance(60);
    EXPECT_EQ(get_time(), 1700000060);
  }
  int32_t before = static_cast<int32_t>(std::time(nullptr));
  int32_t now = get_time();
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<int32_t>(std::time(nullptr)));
}

}  // namespace
