// One client's signal history over a time range, reduced on the server to
// at most `points` buckets (min, average and max of RSSI and SNR each), so
// that an answer's size does not grow with the length of the history.
#ifndef QUORVANE_WEB_HISTORY_H_
#define QUORVANE_WEB_HISTORY_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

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

// The width of one bucket: the range divided into at most `points` equal
// parts, at least one second.
int64_t bucket_seconds(int64_t from, int64_t to, int64_t points);

// The answer of GET /api/clients/{mac}/history (see web/API.md).
nlohmann::json client_history(Db& db, const HistoryRequest& request);

}  // namespace qweb

#endif  // QUORVANE_WEB_HISTORY_H_
