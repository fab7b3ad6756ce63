// Reads that several routes share: the thresholds and the alerts.
#ifndef QUORVANE_WEB_QUERIES_H_
#define QUORVANE_WEB_QUERIES_H_

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "web/src/db.h"

namespace qweb {

// A client row or an access point counts as current when the agent stored
// it within this many seconds (three of its one-minute cycles).
constexpr int64_t kRecentSeconds = 180;

// The newest clients row stamp of every access point that has one, by MAC:
// one trace of the agent's last answer from it (see answers.h).
std::map<std::string, int64_t> newest_client_readings(Db& db);

// The alert thresholds of the first configuration row (all 0 without one,
// as the agent reads them).
struct Thresholds {
  int64_t rssi = 0, snr = 0, window_length = 0, window_count = 0, consecutive_count = 0;
  nlohmann::json to_json() const;
};
Thresholds load_thresholds(Db& db);

// The alert kind in words, for an alertid of 1001 to 1005; null otherwise.
const char* alert_kind(int64_t alertid);

// Alerts as the API lists them, newest first. status: "open", "new",
// "acknowledged", "cleared" or "all" (the caller checks it).
nlohmann::json query_alerts(Db& db, const std::string& status);

}  // namespace qweb

#endif  // QUORVANE_WEB_QUERIES_H_
