// The soak's count of readings lost and stored twice.
//
// The truth is what happened, not what the agent says: the workers the
// soak saw run (one per cycle), the requests each simulated access point
// logged, and the signals rows in the database. Every cycle should store
// one reading per client of each access point, so over a stretch of time
// each client should have exactly as many readings as cycles ran in it:
// fewer is a loss, more a reading stored twice. Two workers alive at once
// are two cycles at once, whose second cycle is counted as stored twice
// even when both cycles stored their readings correctly.
//
// Time is cut into windows, one per fault (the first, before any fault,
// is the baseline). A window begins where its fault began to act: the
// start of the worker the fault met, or the moment of the fault when no
// worker ran. A reading belongs to the window its timestamp falls in (a
// reading keeps its cycle's time, also when it was spooled and written
// later), a worker to the window its start falls in.
#ifndef QUORVANE_TESTS_SOAK_LEDGER_H_
#define QUORVANE_TESTS_SOAK_LEDGER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace soak {

// Times are seconds since the epoch (UTC), as fractions.
struct WorkerLife {
  int pid = 0;
  double start = 0;
  double end = 0;  // when the soak saw it gone
};

struct Reading {
  std::string ap;      // the access point's MAC
  std::string client;  // the client's MAC
  int32_t timestamp = 0;
};

struct Window {
  std::string fault;  // "baseline" for the first
  double start = 0;
  // Readings the fault may cost: the cycle it met, or that access point's
  // share of it; 0 where nothing may be lost.
  long allowed_lost = 0;
};

struct WindowCount {
  int cycles = 0;     // workers that started in the window
  long expected = 0;  // readings the cycles should have stored
  long stored = 0;    // readings stored in the window
  long lost = 0;
  long doubled = 0;
  int overlapping = 0;  // workers that ran beside another one
  long unknown = 0;     // readings of clients no access point serves
};

// The clients each access point serves, by the access point's MAC.
using ClientTable = std::map<std::string, std::vector<std::string>>;

// One count per window, in the windows' order. windows must be sorted by
// start and the first must begin before every worker and reading.
std::vector<WindowCount> count_readings(const std::vector<Window>& windows,
                                        const std::vector<WorkerLife>& workers,
                                        const std::vector<Reading>& readings,
                                        const ClientTable& clients);

}  // namespace soak

#endif  // QUORVANE_TESTS_SOAK_LEDGER_H_
