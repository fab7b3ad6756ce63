/*
 * Checks count_readings on hand-built cases. Each case uses two windows, a baseline from 990 and a
 * fault from 1020, and the fixed four-client table. Workers are given by start and end. Readings
 * are built a whole cycle at a time, then extra readings are added and single readings taken out.
 * Each case states the full WindowCount it wants in each window, in the order cycles, expected,
 * stored, lost, doubled, overlapping, unknown. A second test shows that a window starting at a
 * fraction of a second takes the readings of that whole second.
 */
#include "tests/soak/ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace soak {
namespace {

// Two access points of two clients each; cycles 10 s apart from t = 1000.
const ClientTable kClients = {{"AP1", {"c1", "c2"}}, {"AP2", {"c3", "c4"}}};

// pid is 0 because count_readings uses only start and end.
WorkerLife worker(double start, double end) { return {0, start, end}; }

// One reading per client of the cycle that began at start.
void cycle_readings(int32_t at, std::vector<Reading>* readings) {
  // Four readings, one per client of kClients, all with the same timestamp.
  for (const auto& [ap, macs] : kClients) {
    for (const std::string& mac : macs) readings->push_back({ap, mac, at});
  }
}

struct Case {
  const char* name;
  std::vector<WorkerLife> workers;
  std::vector<int32_t> cycles_stored;  // a whole cycle's readings at each time
  std::vector<Reading> extra;          // beside those
  std::vector<Reading> removed;        // taken out again
  WindowCount want_baseline, want_fault;
};

TEST(Ledger, CountsEachWindow) {
  const std::vector<Window> windows = {{"baseline", 990, 0}, {"fault", 1020, 0}};
  // Two cycles per window with four clients give expected 8. The worker at 1020.5 still falls in
  // the fault window, which starts at 1020. In the overlap case, the worker at 1021 starts before
  // the one at 1020 ends: it counts as overlapping and adds 4 to doubled, though each client has
  // exactly 3 readings for 3 cycles. In the other cases, c1's third reading gives doubled 1, c4's
  // missing one gives lost 1, and the stranger counts as stored, unknown and doubled.
  const std::vector<Case> cases = {
      {"every cycle stored once",
       {worker(1000, 1001), worker(1010, 1011), worker(1020.5, 1021), worker(1030, 1031)},
       {1000, 1010, 1020, 1030},
       {},
       {},
       {2, 8, 8, 0, 0, 0, 0},
       {2, 8, 8, 0, 0, 0, 0}},
      {"a cycle without its readings is lost",
       {worker(1000, 1001), worker(1010, 1011), worker(1020, 1021), worker(1030, 1031)},
       {1000, 1010, 1030},
       {},
       {},
       {2, 8, 8, 0, 0, 0, 0},
       {2, 8, 4, 4, 0, 0, 0}},
      {"a cycle written twice is doubled",
       {worker(1000, 1001), worker(1010, 1011), worker(1020, 1021), worker(1030, 1031)},
       {1000, 1010, 1020, 1020, 1030},
       {},
       {},
       {2, 8, 8, 0, 0, 0, 0},
       {2, 8, 12, 0, 4, 0, 0}},
      {"one client missing and another twice: both count, they do not cancel",
       {worker(1000, 1001), worker(1010, 1011)},
       {1000, 1010},
       {{"AP1", "c1", 1010}},
       {{"AP2", "c4", 1010}},
       {2, 8, 8, 1, 1, 0, 0},
       {0, 0, 0, 0, 0, 0, 0}},
      {"two workers at once double a cycle even when each stored once",
       {worker(1020, 1023), worker(1021, 1022), worker(1030, 1031)},
       {1020, 1021, 1030},
       {},
       {},
       {0, 0, 0, 0, 0, 0, 0},
       {3, 12, 12, 0, 4, 1, 0}},
      {"readings of a client no access point serves are doubled and counted",
       {worker(1000, 1001)},
       {1000},
       {{"AP1", "stranger", 1000}},
       {},
       {1, 4, 5, 0, 1, 0, 1},
       {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Reading> readings;
    for (int32_t at : c.cycles_stored) cycle_readings(at, &readings);
    readings.insert(readings.end(), c.extra.begin(), c.extra.end());
    for (const Reading& gone : c.removed) {
      // Erases only the first matching reading, so of two equal readings one survives.
      for (auto it = readings.begin(); it != readings.end(); ++it) {
        if (it->ap == gone.ap && it->client == gone.client && it->timestamp == gone.timestamp) {
          readings.erase(it);
          break;
        }
      }
    }
    std::vector<WindowCount> counts = count_readings(windows, c.workers, readings, kClients);
    ASSERT_EQ(counts.size(), 2u);
    const WindowCount* want[] = {&c.want_baseline, &c.want_fault};
    for (int w = 0; w < 2; ++w) {
      SCOPED_TRACE(windows[w].fault);
      EXPECT_EQ(counts[w].cycles, want[w]->cycles);
      EXPECT_EQ(counts[w].expected, want[w]->expected);
      EXPECT_EQ(counts[w].stored, want[w]->stored);
      EXPECT_EQ(counts[w].lost, want[w]->lost);
      EXPECT_EQ(counts[w].doubled, want[w]->doubled);
      EXPECT_EQ(counts[w].overlapping, want[w]->overlapping);
      EXPECT_EQ(counts[w].unknown, want[w]->unknown);
    }
  }
}

// A window starts at a fraction of a second; readings carry whole seconds.
// A reading taken in the second a window begins belongs to that window.
TEST(Ledger, ReadingInTheSecondAWindowBeginsBelongsToIt) {
  // The fault window starts at 1020.7, but readings are placed by the floor of each start, 1020.
  // The four readings at 1020 therefore go to the fault window, and the single worker at 1020.8
  // gives it the one cycle they match.
  const std::vector<Window> windows = {{"baseline", 990, 0}, {"fault", 1020.7, 0}};
  std::vector<Reading> readings;
  cycle_readings(1020, &readings);
  std::vector<WindowCount> counts =
      count_readings(windows, {worker(1020.8, 1021.5)}, readings, kClients);
  EXPECT_EQ(counts[0].stored, 0);
  EXPECT_EQ(counts[1].stored, 4);
  EXPECT_EQ(counts[1].lost, 0);
}

}  // namespace
}  // namespace soak
