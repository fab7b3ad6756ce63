#include "web/src/history.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "web/src/console.h"
#include "web/src/queries.h"

namespace qweb {

int64_t bucket_seconds(int64_t from, int64_t to, int64_t points) {
  assert(to > from && points > 1);
  // Aligned buckets can straddle both ends, so one of them is kept in hand.
  int64_t span = to - from;
  return std::max<int64_t>(1, (span + points - 2) / (points - 1));
}

namespace {

int64_t floor_to(int64_t t, int64_t width) { return t / width * width; }
// Times as the signals table holds them, 32-bit seconds; a bound outside
// that range is the range's end.
int32_t stored_time(int64_t t) {
  return static_cast<int32_t>(std::clamp<int64_t>(t, 0, std::numeric_limits<int32_t>::max()));
}
int64_t ceil_to(int64_t t, int64_t width) { return (t + width - 1) / width * width; }

// The groups of [from, to) from the database. The grouping happens there,
// on the index over (client, time): what travels back is one row per bucket
// and access point, however many readings the range holds.
Buckets fetch(Db& db, const std::string& mac, int64_t width, int64_t from, int64_t to) {
  Buckets buckets;
  if (from >= to) return buckets;
  std::vector<Row> rows = db.query(
      "SELECT b, ap, COUNT(*), MIN(rssi), MAX(rssi), SUM(rssi), MIN(snr), MAX(snr), SUM(snr), MIN(t), MAX(t) "
      "FROM (SELECT readingtimestamp / CAST(? AS BIGINT) AS b, apmacaddress AS ap, rssi, snr, "
      "readingtimestamp AS t FROM signals "
      "WHERE clientmacaddress = ? AND readingtimestamp >= ? AND readingtimestamp < ?) "
      "GROUP BY b, ap ORDER BY b, 10",
      {static_cast<int32_t>(width), mac, stored_time(from), stored_time(to)});
  for (const Row& row : rows) {
    BucketGroup g;
    g.ap = as_text(row[1]);
    g.count = as_int(row[2]);
    g.rssi_min = as_int(row[3]);
    g.rssi_max = as_int(row[4]);
    g.rssi_sum = as_double(row[5]);
    g.snr_min = as_int(row[6]);
    g.snr_max = as_int(row[7]);
    g.snr_sum = as_double(row[8]);
    g.first = as_int(row[9]);
    g.last = as_int(row[10]);
    buckets[as_int(row[0])].push_back(std::move(g));
  }
  return buckets;
}

void copy_range(const Buckets& source, int64_t width, int64_t from, int64_t to, Buckets* target) {
  for (auto it = source.lower_bound(from / width); it != source.end() && it->first < to / width; ++it) {
    target->insert(*it);
  }
}

}  // namespace

Buckets HistoryCache::buckets(Db& db, const std::string& mac, int64_t width, int64_t from, int64_t to,
                              int64_t now) {
  assert(from % width == 0 && to % width == 0);
  const int64_t settled = std::max(from, std::min(to, floor_to(now - kSettleSeconds, width)));
  Buckets result;
  if (from < settled) {
    const auto clock_now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    auto key = std::make_pair(mac, width);
    auto found = entries_.find(key);
    if (found != entries_.end() && clock_now - found->second.created > kLifetime) {
      entries_.erase(found);
      found = entries_.end();
    }
    if (found == entries_.end() || settled < found->second.lo || from > found->second.hi) {
      // Nothing held that touches this range: fetch it whole and keep it.
      if (found == entries_.end() && entries_.size() >= kMostEntries) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
          return a.second.used < b.second.used;
        });
        entries_.erase(oldest);
      }
      Entry& entry = entries_[key];
      entry.lo = from;
      entry.hi = settled;
      entry.buckets = fetch(db, mac, width, from, settled);
      entry.created = clock_now;
      found = entries_.find(key);
    } else {
      // Extend what is held at either end.
      Entry& entry = found->second;
      if (from < entry.lo) {
        Buckets earlier = fetch(db, mac, width, from, entry.lo);
        entry.buckets.insert(earlier.begin(), earlier.end());
        entry.lo = from;
      }
      if (settled > entry.hi) {
        Buckets later = fetch(db, mac, width, entry.hi, settled);
        entry.buckets.insert(later.begin(), later.end());
        entry.hi = settled;
      }
    }
    found->second.used = clock_now;
    copy_range(found->second.buckets, width, from, settled, &result);
  }
  // The newest buckets, which the agent may still be adding to.
  Buckets recent = fetch(db, mac, width, settled, to);
  result.insert(recent.begin(), recent.end());
  return result;
}

json client_history(Db& db, HistoryCache& cache, const HistoryRequest& request, int64_t now) {
  const int64_t width = bucket_seconds(request.from, request.to, request.points);
  const int64_t from = floor_to(request.from, width);
  const int64_t to = ceil_to(request.to, width);
  Buckets buckets = cache.buckets(db, request.mac, width, from, to, now);

  std::map<std::string, std::pair<json, json>> radio_of;  // AP MAC -> (radio, ssid)
  for (const Row& row : db.query(
           "SELECT apmacaddress, apinterface, ssid FROM clients WHERE clientmacaddress = ? "
           "ORDER BY readingtimestamp",
           {request.mac})) {
    radio_of[as_text(row[0])] = {int_value(row[1]), text_value(row[2])};
  }
  json points = json::array();
  json locations = json::array();
  std::string current_ap;
  int64_t readings = 0;
  for (const auto& [bucket, groups] : buckets) {
    BucketGroup merged = groups.front();
    for (size_t i = 0; i < groups.size(); ++i) {
      const BucketGroup& g = groups[i];
      // Stretches on one access point, at bucket resolution: buckets come in
      // time order, and a bucket's groups in the order of their first reading.
      if (locations.empty() || g.ap != current_ap) {
        auto known = radio_of.find(g.ap);
        locations.push_back(json{{"from", g.first},
                                 {"to", g.last},
                                 {"ap_mac", g.ap},
                                 {"radio", known == radio_of.end() ? json(nullptr) : known->second.first},
                                 {"ssid", known == radio_of.end() ? json(nullptr) : known->second.second}});
        current_ap = g.ap;
      } else {
        locations.back()["to"] = g.last;
      }
      if (i == 0) continue;
      merged.count += g.count;
      merged.rssi_min = std::min(merged.rssi_min, g.rssi_min);
      merged.rssi_max = std::max(merged.rssi_max, g.rssi_max);
      merged.rssi_sum += g.rssi_sum;
      merged.snr_min = std::min(merged.snr_min, g.snr_min);
      merged.snr_max = std::max(merged.snr_max, g.snr_max);
      merged.snr_sum += g.snr_sum;
    }
    readings += merged.count;
    points.push_back(json{
        {"t", bucket * width},
        {"count", merged.count},
        {"rssi", json{{"min", merged.rssi_min}, {"avg", merged.rssi_sum / merged.count}, {"max", merged.rssi_max}}},
        {"snr", json{{"min", merged.snr_min}, {"avg", merged.snr_sum / merged.count}, {"max", merged.snr_max}}}});
  }
  Thresholds thresholds = load_thresholds(db);
  return json{{"mac", request.mac},
              {"from", from},
              {"to", to},
              {"bucket_seconds", width},
              {"readings", readings},
              {"thresholds", json{{"rssi", thresholds.rssi}, {"snr", thresholds.snr}}},
              {"points", points},
              {"locations", locations}};
}

}  // namespace qweb
