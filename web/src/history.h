// One client's signal history over a time range, reduced on the server to
// at most `points` buckets (min, average and max of RSSI and SNR each), so
// that an answer's size does not grow with the length of the history.
//
// Buckets are aligned to multiples of their width since 1970, so that the
// buckets of a range that moves along with the clock stay the same buckets.
// A width that is a multiple of 10 minutes reads what lies below the rollup's
// watermark from the rollup (rollup.h), the rest from signals; the answer is
// the same as from the readings alone. Settled buckets (those ending more
// than kSettleSeconds ago: the agent only ever appends readings stamped with
// the current time) are kept in memory for a short while per client and
// width, so that a chart that refreshes itself reads only its newest minutes
// from the database.
#ifndef QUORVANE_WEB_HISTORY_H_
#define QUORVANE_WEB_HISTORY_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "web/src/db.h"

namespace qweb {

constexpr int64_t kMinPoints = 10;
constexpr int64_t kMaxPoints = 3000;

struct HistoryRequest {
  std::string mac;     // normalized
  int64_t from = 0;    // inclusive, seconds
  int64_t to = 0;      // exclusive, > from
  int64_t points = 1000;
};

// The width of one bucket: aligned buckets of this width cover the range
// [from, to) with at most `points` of them; at least one second. Above the
// rollup's 10 minutes, a multiple of them where that keeps at least two
// thirds of the points.
int64_t bucket_seconds(int64_t from, int64_t to, int64_t points);

// The readings of one bucket on one access point, as the database sums
// them up.
struct BucketGroup {
  std::string ap;
  int64_t count = 0;
  int64_t rssi_min = 0, rssi_max = 0, snr_min = 0, snr_max = 0;
  double rssi_sum = 0, snr_sum = 0;
  int64_t first = 0, last = 0;  // times of the first and last reading
};
// Bucket index (time / width) -> its groups, in the order of their first
// reading.
using Buckets = std::map<int64_t, std::vector<BucketGroup>>;

// Reads the groups of [from, to) for a client at a width; `mark` is the
// rollup's watermark as read for the request (0: none).
using BucketFetch = std::function<Buckets(Db& db, const std::string& mac, int64_t width, int64_t from,
                                          int64_t to, int64_t mark)>;
// The database's groups of [from, to): the rollup below `mark` where the
// width allows, the readings above.
Buckets fetch_buckets(Db& db, const std::string& mac, int64_t width, int64_t from, int64_t to, int64_t mark);

// Settled buckets kept in memory per client and width. Shared by every
// request: its lock guards the map only, never a database read, so that a
// slow read for one chart holds up no other.
class HistoryCache {
 public:
  static constexpr int64_t kSettleSeconds = 300;
  static constexpr std::chrono::seconds kLifetime{120};
  static constexpr size_t kMostEntries = 64;

  explicit HistoryCache(BucketFetch fetch = fetch_buckets) : fetch_(std::move(fetch)) {}

  // The buckets of [from, to) (both multiples of width) for the client:
  // settled ones from memory where present, the rest from the database.
  Buckets buckets(Db& db, const std::string& mac, int64_t width, int64_t from, int64_t to, int64_t now);

 private:
  // Keeps the complete buckets of [from, to) for the key, joined to what is
  // held when the two ranges touch, else in its place. Called locked.
  void keep(const std::pair<std::string, int64_t>& key, int64_t width, int64_t from, int64_t to,
            const Buckets& complete, std::chrono::steady_clock::time_point now);

  struct Entry {
    int64_t lo = 0, hi = 0;  // [lo, hi) is held complete
    Buckets buckets;
    std::chrono::steady_clock::time_point created, used;
  };
  const BucketFetch fetch_;
  std::mutex mutex_;
  std::map<std::pair<std::string, int64_t>, Entry> entries_;
};

// The answer of GET /api/clients/{mac}/history (see web/API.md).
nlohmann::json client_history(Db& db, HistoryCache& cache, const HistoryRequest& request, int64_t now);

}  // namespace qweb

#endif  // QUORVANE_WEB_HISTORY_H_
