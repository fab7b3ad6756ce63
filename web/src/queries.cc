/*
 * Database reads that several web routes share: rate conversion, the newest client stamp per
 * access point, the alert thresholds, access point names and the alert list. query_alerts uses
 * most of the others: it loads the names, selects the alerts matching a status, gathers their
 * distinct station MACs, finds each one's newest client name among the rows ClientListCache holds,
 * and builds one JSON object per alert, adding the access point's name and location through
 * add_ap_name.
 */
#include "web/src/queries.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "web/src/client_list.h"
#include "web/src/text.h"

namespace qweb {

// Even values stay exact integers (108 gives 54); odd ones become a double (11 gives 5.5).
json rate_mbps(const Cell& half_megabits) {
  if (!half_megabits) return nullptr;
  int64_t value = as_int(half_megabits);
  if (value % 2 == 0) return value / 2;
  return static_cast<double>(value) / 2;
}

std::map<std::string, int64_t> newest_client_readings(Db& db) {
  std::map<std::string, int64_t> newest;
  // SQL's MAX skips NULL stamps; an access point whose stamps are all NULL yields NULL and is left
  // out by the check below.
  for (const Row& row : db.query("SELECT apmacaddress, MAX(readingtimestamp) FROM clients GROUP BY apmacaddress")) {
    if (row[0] && row[1]) newest[*row[0]] = as_int(row[1]);
  }
  return newest;
}

json Thresholds::to_json() const {
  return json{{"rssi", rssi},
              {"snr", snr},
              {"window_length", window_length},
              {"window_count", window_count},
              {"consecutive_count", consecutive_count}};
}

Thresholds load_thresholds(Db& db) {
  Thresholds thresholds;
  // Without ORDER BY, which row counts as first is up to the database.
  std::vector<Row> rows = db.query(
      "SELECT FIRST 1 rssithreshold, snrthreshold, windowlength, windowcount, consecutivecount FROM configuration");
  // With no configuration row every threshold keeps its default of 0.
  if (!rows.empty()) {
    thresholds.rssi = as_int(rows[0][0]);
    thresholds.snr = as_int(rows[0][1]);
    thresholds.window_length = as_int(rows[0][2]);
    thresholds.window_count = as_int(rows[0][3]);
    thresholds.consecutive_count = as_int(rows[0][4]);
  }
  return thresholds;
}

ApNames load_ap_names(Db& db) {
  ApNames names;
  std::vector<Row> rows;
  // Only DbError is caught; any other exception reaches the caller.
  try {
    rows = db.query("SELECT apmacaddress, apname, aplocation FROM ap_names");
  } catch (const DbError&) {
    // A database the upgrade has not reached yet: MACs alone, as before.
    return names;
  }
  for (const Row& row : rows) {
    // Rows with a NULL MAC are skipped, and a later row for the same MAC overwrites an earlier
    // one.
    if (row[0]) names[*row[0]] = ApName{display_text(as_text(row[1])), display_text(as_text(row[2]))};
  }
  return names;
}

void add_ap_name(json& object, const ApNames& names, const std::string& mac, const std::string& prefix) {
  auto found = names.find(mac);
  // An empty text is written as null, so unset and empty look the same to the client.
  auto text = [](const std::string& value) { return value.empty() ? json(nullptr) : json(value); };
  object[prefix + "name"] = found == names.end() ? json(nullptr) : text(found->second.name);
  object[prefix + "location"] = found == names.end() ? json(nullptr) : text(found->second.location);
}

// query_alerts writes "alert <id>" for any id this leaves as null.
const char* alert_kind(int64_t alertid) {
  switch (alertid) {
    case 1001: return "weak signal in a row";
    case 1002: return "weak signal in a window";
    case 1003: return "poor SNR in a row";
    case 1004: return "poor SNR in a window";
    case 1005: return "access point not answering";
    default: return nullptr;
  }
}

namespace {

// The name of each client MAC's newest clients row (by reading time, NULL
// times last, then the higher id), for the MACs asked; from the rows the
// clients list keeps, since the table has no index over the client MAC (a
// scan of it for every alert took over a second at a thousand alerts).
std::map<std::string, Cell> newest_client_names(const std::vector<ClientRow>& rows,
                                                const std::vector<std::string>& macs) {
  // Seeding every asked MAC with nullptr lets the find below ignore rows for other clients.
  std::map<std::string, const ClientRow*> newest;
  for (const std::string& mac : macs) newest.emplace(mac, nullptr);
  // Tuples compare in order: a row with a time beats one without, then the later time, then the
  // higher id; (true, 100, 5) beats (true, 100, 3), which beats (false, 0, 9).
  auto newer = [](const ClientRow& a, const ClientRow& b) {
    return std::make_tuple(a.seen.has_value(), a.seen.value_or(0), a.id) >
           std::make_tuple(b.seen.has_value(), b.seen.value_or(0), b.id);
  };
  for (const ClientRow& row : rows) {
    if (!row.mac) continue;
    auto found = newest.find(*row.mac);
    if (found != newest.end() && (!found->second || newer(row, *found->second))) found->second = &row;
  }
  std::map<std::string, Cell> names;
  for (const auto& [mac, row] : newest) {
    // A MAC with no row is left out, so the caller's lookup misses and writes null.
    if (row) names.emplace(mac, row->name);
  }
  return names;
}

}  // namespace

json query_alerts(Db& db, const std::string& status, ClientListCache& clients) {
  std::string where;
  // Any other status, "all" included, leaves the query unfiltered; a NULL cleared or acknowledge
  // counts as 0.
  if (status == "open") where = " WHERE COALESCE(a.cleared, 0) = 0";
  if (status == "new") where = " WHERE COALESCE(a.cleared, 0) = 0 AND COALESCE(a.acknowledge, 0) = 0";
  if (status == "acknowledged") where = " WHERE COALESCE(a.cleared, 0) = 0 AND COALESCE(a.acknowledge, 0) <> 0";
  if (status == "cleared") where = " WHERE COALESCE(a.cleared, 0) <> 0";
  const ApNames names = load_ap_names(db);
  // Newest first, and alerts raised at the same time in ascending id order.
  const std::vector<Row> rows =
      db.query("SELECT a.alertid, a.stationmacaddress, a.apmacaddress, a.alerttimestamp, a.acknowledge, "
               "a.cleared, a.emailed FROM alerts a" + where + " ORDER BY a.alerttimestamp DESC, a.alertid");
  // An access point's own alert (1005) names no client.
  std::vector<std::string> stations;
  for (const Row& row : rows) {
    // Alerts with a NULL station MAC are skipped along with 1005.
    if (as_int(row[0]) != 1005 && row[1]) stations.push_back(*row[1]);
  }
  // Sorting before unique removes every duplicate, not only adjacent ones.
  std::sort(stations.begin(), stations.end());
  stations.erase(std::unique(stations.begin(), stations.end()), stations.end());
  // With no station MACs the client cache is not consulted at all.
  const std::map<std::string, Cell> client_names =
      stations.empty() ? std::map<std::string, Cell>() : newest_client_names(*clients.rows(db), stations);

  json alerts = json::array();
  for (const Row& row : rows) {
    int64_t id = as_int(row[0]);
    // The status below lets cleared win over acknowledged.
    bool acknowledged = as_int(row[4]) != 0, cleared = as_int(row[5]) != 0;
    const char* kind = alert_kind(id);
    // A NULL station MAC takes the not-found path, so client_name becomes null.
    auto client_name = row[1] ? client_names.find(*row[1]) : client_names.end();
    json alert{{"kind_id", id},
                          {"kind", kind ? json(kind) : json("alert " + std::to_string(id))},
                          {"station_mac", text_value(row[1])},
                          {"client_name", id == 1005 || client_name == client_names.end()
                                              ? json(nullptr)
                                              : text_value(client_name->second)},
                          {"ap_mac", text_value(row[2])},
                          {"raised_at", int_value(row[3])},
                          {"status", cleared ? "cleared" : acknowledged ? "acknowledged" : "new"},
                          {"acknowledged", acknowledged},
                          {"cleared", cleared},
                          // emailed: 1 mailed, 2 refused by a server for its content
                          {"mailed", as_int(row[6]) == 1},
                          {"mail_refused", as_int(row[6]) == 2}};
    // The default prefix gives the keys ap_name and ap_location.
    add_ap_name(alert, names, as_text(row[2]));
    alerts.push_back(std::move(alert));
  }
  return alerts;
}

}  // namespace qweb
