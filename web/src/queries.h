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

// A rate in units of 500 kb/s, as access points report it, in Mb/s: 11 is
// 5.5, and 108 stays the whole number 54; null for NULL. Clients rows hold
// it as reporteddatarate, or only the older halved whole number (datarate).
nlohmann::json rate_mbps(const Cell& half_megabits);

// The alert thresholds of the first configuration row (all 0 without one,
// as the agent reads them).
struct Thresholds {
  int64_t rssi = 0, snr = 0, window_length = 0, window_count = 0, consecutive_count = 0;
  nlohmann::json to_json() const;
};
Thresholds load_thresholds(Db& db);

// What people call an access point: its name and location, each empty when
// unset. The MAC stays its key.
struct ApName {
  std::string name;
  std::string location;
};
using ApNames = std::map<std::string, ApName>;

// The name and location of every access point that has one, by MAC; none on
// a database the upgrade has not given the table yet.
ApNames load_ap_names(Db& db);

// Sets object[prefix + "name"] and object[prefix + "location"] to the access
// point's texts, or null where it has none.
void add_ap_name(nlohmann::json& object, const ApNames& names, const std::string& mac,
                 const std::string& prefix = "ap_");

// The alert kind in words, for an alertid of 1001 to 1005; null otherwise.
const char* alert_kind(int64_t alertid);

class ClientListCache;

// Alerts as the API lists them, newest first, each with its access point's
// name and location and its client's name (from the clients rows that
// `clients` keeps). status: "open", "new", "acknowledged", "cleared" or
// "all" (the caller checks it).
nlohmann::json query_alerts(Db& db, const std::string& status, ClientListCache& clients);

}  // namespace qweb

#endif  // QUORVANE_WEB_QUERIES_H_
