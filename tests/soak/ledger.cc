#include "tests/soak/ledger.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <set>
#include <utility>

namespace soak {

namespace {

// The index of the last window that starts at or before t.
size_t window_of(const std::vector<double>& starts, double t) {
  auto after = std::upper_bound(starts.begin(), starts.end(), t);
  return after == starts.begin() ? 0 : static_cast<size_t>(after - starts.begin()) - 1;
}

}  // namespace

std::vector<WindowCount> count_readings(const std::vector<Window>& windows,
                                        const std::vector<WorkerLife>& workers,
                                        const std::vector<Reading>& readings,
                                        const ClientTable& clients) {
  assert(!windows.empty());
  std::vector<WindowCount> counts(windows.size());
  std::vector<double> starts, whole_second_starts;
  for (const Window& w : windows) {
    starts.push_back(w.start);
    // A reading's time is cut to the second it was taken in.
    whole_second_starts.push_back(std::floor(w.start));
  }
  assert(std::is_sorted(starts.begin(), starts.end()));

  long clients_per_cycle = 0;
  for (const auto& [ap, macs] : clients) clients_per_cycle += static_cast<long>(macs.size());

  std::vector<WorkerLife> by_start = workers;
  std::sort(by_start.begin(), by_start.end(),
            [](const WorkerLife& a, const WorkerLife& b) { return a.start < b.start; });
  double latest_end = -1;
  for (const WorkerLife& worker : by_start) {
    WindowCount& count = counts[window_of(starts, worker.start)];
    ++count.cycles;
    // A worker that starts before an earlier one ended runs beside it: its
    // cycle is a second one, and every reading it stores is one too many.
    if (worker.start < latest_end) {
      ++count.overlapping;
      count.doubled += clients_per_cycle;
    }
    latest_end = std::max(latest_end, worker.end);
  }

  // readings per window, access point and client
  std::vector<std::map<std::pair<std::string, std::string>, long>> stored(windows.size());
  std::set<std::pair<std::string, std::string>> known;
  for (const auto& [ap, macs] : clients) {
    for (const std::string& mac : macs) known.insert({ap, mac});
  }
  for (const Reading& r : readings) {
    size_t w = window_of(whole_second_starts, r.timestamp);
    ++counts[w].stored;
    if (known.count({r.ap, r.client}) == 0) {
      ++counts[w].unknown;
      continue;
    }
    ++stored[w][{r.ap, r.client}];
  }

  for (size_t w = 0; w < windows.size(); ++w) {
    WindowCount& count = counts[w];
    count.expected = count.cycles * clients_per_cycle;
    for (const auto& key : known) {
      auto found = stored[w].find(key);
      const long have = found == stored[w].end() ? 0 : found->second;
      if (have < count.cycles) count.lost += count.cycles - have;
      if (have > count.cycles) count.doubled += have - count.cycles;
    }
    count.doubled += count.unknown;
  }
  return counts;
}

}  // namespace soak
