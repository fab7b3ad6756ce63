#include "web/src/history.h"

#include <cassert>
#include <map>

#include "web/src/console.h"
#include "web/src/queries.h"

namespace qweb {

int64_t bucket_seconds(int64_t from, int64_t to, int64_t points) {
  assert(to > from && points > 0);
  int64_t span = to - from;
  return std::max<int64_t>(1, (span + points - 1) / points);
}

namespace {

// One (bucket, access point) group as the database sums it up.
struct Group {
  int64_t count = 0;
  int64_t rssi_min = 0, rssi_max = 0, snr_min = 0, snr_max = 0;
  double rssi_sum = 0, snr_sum = 0;
  int64_t first = 0, last = 0;
};

}  // namespace

json client_history(Db& db, const HistoryRequest& request) {
  const int64_t width = bucket_seconds(request.from, request.to, request.points);
  // The grouping happens in the database, on the index over (client, time):
  // what travels back is one row per bucket and access point, however many
  // readings the range holds.
  std::vector<Row> rows = db.query(
      "SELECT b, ap, COUNT(*), MIN(rssi), MAX(rssi), SUM(rssi), MIN(snr), MAX(snr), SUM(snr), MIN(t), MAX(t) "
      "FROM (SELECT (readingtimestamp - CAST(? AS BIGINT)) / CAST(? AS BIGINT) AS b, apmacaddress AS ap, "
      "rssi, snr, readingtimestamp AS t FROM signals "
      "WHERE clientmacaddress = ? AND readingtimestamp >= ? AND readingtimestamp < ?) "
      "GROUP BY b, ap ORDER BY b, 10",
      {static_cast<int32_t>(request.from), static_cast<int32_t>(width), request.mac,
       static_cast<int32_t>(request.from), static_cast<int32_t>(request.to)});

  std::map<int64_t, Group> buckets;
  json locations = json::array();
  std::string current_ap;
  int64_t readings = 0;
  std::map<std::string, std::pair<json, json>> radio_of;  // AP MAC -> (radio, ssid)
  for (const Row& row : db.query(
           "SELECT apmacaddress, apinterface, ssid FROM clients WHERE clientmacaddress = ? "
           "ORDER BY readingtimestamp",
           {request.mac})) {
    radio_of[as_text(row[0])] = {int_value(row[1]), text_value(row[2])};
  }
  for (const Row& row : rows) {
    int64_t bucket = as_int(row[0]);
    std::string ap = as_text(row[1]);
    Group g;
    g.count = as_int(row[2]);
    g.rssi_min = as_int(row[3]);
    g.rssi_max = as_int(row[4]);
    g.rssi_sum = as_double(row[5]);
    g.snr_min = as_int(row[6]);
    g.snr_max = as_int(row[7]);
    g.snr_sum = as_double(row[8]);
    g.first = as_int(row[9]);
    g.last = as_int(row[10]);
    readings += g.count;
    // Stretches on one access point, at bucket resolution: groups come in
    // bucket order, and within a bucket in the order of their first reading.
    if (locations.empty() || ap != current_ap) {
      auto known = radio_of.find(ap);
      locations.push_back(json{{"from", g.first},
                               {"to", g.last},
                               {"ap_mac", ap},
                               {"radio", known == radio_of.end() ? json(nullptr) : known->second.first},
                               {"ssid", known == radio_of.end() ? json(nullptr) : known->second.second}});
      current_ap = ap;
    } else {
      locations.back()["to"] = g.last;
    }
    auto [it, fresh] = buckets.try_emplace(bucket, g);
    if (!fresh) {
      Group& merged = it->second;
      merged.count += g.count;
      merged.rssi_min = std::min(merged.rssi_min, g.rssi_min);
      merged.rssi_max = std::max(merged.rssi_max, g.rssi_max);
      merged.rssi_sum += g.rssi_sum;
      merged.snr_min = std::min(merged.snr_min, g.snr_min);
      merged.snr_max = std::max(merged.snr_max, g.snr_max);
      merged.snr_sum += g.snr_sum;
    }
  }
  json points = json::array();
  for (const auto& [bucket, g] : buckets) {
    points.push_back(json{{"t", request.from + bucket * width},
                          {"count", g.count},
                          {"rssi", json{{"min", g.rssi_min}, {"avg", g.rssi_sum / g.count}, {"max", g.rssi_max}}},
                          {"snr", json{{"min", g.snr_min}, {"avg", g.snr_sum / g.count}, {"max", g.snr_max}}}});
  }
  Thresholds thresholds = load_thresholds(db);
  return json{{"mac", request.mac},
              {"from", request.from},
              {"to", request.to},
              {"bucket_seconds", width},
              {"readings", readings},
              {"thresholds", json{{"rssi", thresholds.rssi}, {"snr", thresholds.snr}}},
              {"points", points},
              {"locations", locations}};
}

}  // namespace qweb
