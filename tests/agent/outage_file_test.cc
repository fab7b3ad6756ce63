// The outage file in the state directory: what the current outage cost so
// far, which outlives the workers of several cycles and agent upgrades.
#include <gtest/gtest.h>

#include <string>

#include "agent/spool.h"
#include "tests/support/process.h"

namespace {

TEST(OutageFileTest, KeepsEveryFigureAcrossWorkers) {
  qtest::TempDir state;
  outage_record saved;
  saved.since = 1797500000;
  saved.kept = 12;
  saved.dropped = 2;
  saved.dropped_from = 1797500000;
  saved.dropped_to = 1797500060;
  saved.back = 1797500900;
  ASSERT_TRUE(save_outage(state.path(), saved));
  outage_record read;
  ASSERT_TRUE(load_outage(state.path(), &read));
  EXPECT_EQ(read.since, saved.since);
  EXPECT_EQ(read.kept, saved.kept);
  EXPECT_EQ(read.dropped, saved.dropped);
  EXPECT_EQ(read.dropped_from, saved.dropped_from);
  EXPECT_EQ(read.dropped_to, saved.dropped_to);
  EXPECT_EQ(read.back, saved.back);
  end_outage(state.path());
  EXPECT_FALSE(load_outage(state.path(), &read));
}

TEST(OutageFileTest, ReadsWhatEarlierAgentsWroteAndRefusesDamage) {
  struct Case {
    const char* text;
    bool reads;
    int32_t kept, back;
  };
  const Case cases[] = {
      // Written before the time the database came back was kept.
      {"1797500000 12 0 0 0\n", true, 12, 0},
      {"1797500000 12 0 0 0 1797500900\n", true, 12, 1797500900},
      {"1797500000 12 0\n", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    qtest::TempDir state;
    qtest::write_file(state.file("outage"), c.text);
    outage_record read;
    read.kept = -1;
    EXPECT_EQ(load_outage(state.path(), &read), c.reads) << c.text;
    if (c.reads) {
      EXPECT_EQ(read.kept, c.kept) << c.text;
      EXPECT_EQ(read.back, c.back) << c.text;
    }
  }
}

}  // namespace
