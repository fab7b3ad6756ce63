#include "web/src/history.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <tuple>

#include "web/src/queries.h"
#include "web/src/rollup.h"
#include "web/src/text.h"

namespace qweb {

int64_t bucket_seconds(int64_t from, int64_t to, int64_t points) {
  assert(to > from && points > 1);
  // Aligned buckets can straddle both ends, so one of them is kept in hand.
  int64_t span = to - from;
  int64_t width = std::max<int64_t>(1, (span + points - 2) / (points - 1));
  // Wider than a rollup bucket: a whole number of them, so that the range is
  // read from the rollup (a month at 3,000 points: 1,200 s rather than 865),
  // unless that would leave fewer than two thirds of the points asked for
  // (a week at 1,000 points stays at 606 s rather than 1,200).
  const int64_t whole = (width + kRollupSeconds - 1) / kRollupSeconds * kRollupSeconds;
  if (width > kRollupSeconds && whole * 2 <= width * 3) width = whole;
  return width;
}

namespace {

int64_t floor_to(int64_t t, int64_t width) { return t / width * width; }
// Times as the signals table holds them, 32-bit seconds; a bound outside
// that range is the range's end.
int32_t stored_time(int64_t t) {
  return static_cast<int32_t>(std::clamp<int64_t>(t, 0, std::numeric_limits<int32_t>::max()));
}
int64_t ceil_to(int64_t t, int64_t width) { return (t + width - 1) / width * width; }

// Adds g's readings to *into (one access point's, or one bucket's).
void add_group(const BucketGroup& g, BucketGroup* into) {
  into->count += g.count;
  into->rssi_min = std::min(into->rssi_min, g.rssi_min);
  into->rssi_max = std::max(into->rssi_max, g.rssi_max);
  into->rssi_sum += g.rssi_sum;
  into->snr_min = std::min(into->snr_min, g.snr_min);
  into->snr_max = std::max(into->snr_max, g.snr_max);
  into->snr_sum += g.snr_sum;
  into->first = std::min(into->first, g.first);
  into->last = std::max(into->last, g.last);
}

BucketGroup group_of(const Row& row) {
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
  return g;
}

// Rows of (bucket, ap, count, rssi min/max/sum, snr min/max/sum, first,
// last) into buckets.
void add_rows(const std::vector<Row>& rows, Buckets* buckets) {
  for (const Row& row : rows) {
    BucketGroup g = group_of(row);
    std::vector<BucketGroup>& groups = (*buckets)[as_int(row[0])];
    auto same_ap = std::find_if(groups.begin(), groups.end(), [&g](const BucketGroup& h) { return h.ap == g.ap; });
    if (same_ap == groups.end()) {
      groups.push_back(std::move(g));
    } else {
      add_group(g, &*same_ap);
    }
  }
}

// The readings of [from, to) themselves, from signals. The grouping happens
// in the database, on the index over (client, time): what travels back is
// one row per bucket and access point, however many readings the range
// holds. The index is named, since without index statistics (which nothing
// computes on a live database) Firebird prefers the one over time alone and
// reads every client's readings of the range; a database made before the
// console and never upgraded lacks the index and is read without the plan.
void add_from_signals(Db& db, const std::string& mac, int64_t width, int64_t from, int64_t to, Buckets* buckets) {
  const std::string select =
      "SELECT b, ap, COUNT(*), MIN(rssi), MAX(rssi), SUM(rssi), MIN(snr), MAX(snr), SUM(snr), MIN(t), MAX(t) "
      "FROM (SELECT readingtimestamp / CAST(? AS BIGINT) AS b, COALESCE(apmacaddress, '') AS ap, rssi, snr, "
      "readingtimestamp AS t FROM signals "
      "WHERE clientmacaddress = ? AND readingtimestamp >= ? AND readingtimestamp < ?";
  const std::vector<Param> params = {static_cast<int32_t>(width), mac, stored_time(from), stored_time(to)};
  std::vector<Row> rows;
  try {
    rows = db.query(select + " PLAN (signals INDEX (signals_client_time))) GROUP BY b, ap", params);
  } catch (const DbError&) {
    rows = db.query(select + ") GROUP BY b, ap", params);
  }
  add_rows(rows, buckets);
}

// The same from the rollup, for a width that is a multiple of its buckets
// (which then nest in ours) and a range below its watermark: a few rows per
// day, stored together, instead of a reading a minute spread over the table.
// The plan is named: without index statistics (which nothing computes for a
// table created empty) Firebird would take the index over time alone and
// read every client's buckets of the range.
void add_from_rollups(Db& db, const std::string& mac, int64_t width, int64_t from, int64_t to, Buckets* buckets) {
  assert(width % kRollupSeconds == 0 && from % kRollupSeconds == 0 && to % kRollupSeconds == 0);
  add_rows(db.query("SELECT b, apmacaddress, SUM(readings), MIN(rssimin), MAX(rssimax), SUM(rssisum), "
                    "MIN(snrmin), MAX(snrmax), SUM(snrsum), MIN(firstreading), MAX(lastreading) "
                    "FROM (SELECT bucketstart / CAST(? AS BIGINT) AS b, apmacaddress, readings, rssimin, rssimax, "
                    "rssisum, snrmin, snrmax, snrsum, firstreading, lastreading FROM signal_rollups "
                    "WHERE clientmacaddress = ? AND bucketstart >= ? AND bucketstart < ? "
                    "PLAN (signal_rollups INDEX (signal_rollups_key))) "
                    "GROUP BY b, apmacaddress",
                    {static_cast<int32_t>(width), mac, stored_time(from), stored_time(to)}),
           buckets);
}

// Where the rollup ends; 0 (read everything from signals) where the
// database has none, as one made before it until upgraded.
int64_t rollup_mark(Db& db) {
  try {
    return rolled_up_to(db).value_or(0);
  } catch (const DbError&) {
    return 0;
  }
}

}  // namespace

// Below the rollup's watermark from the rollup where the width allows, the
// rest from signals; a bucket that straddles the watermark adds up both. The
// same answer either way.
Buckets fetch_buckets(Db& db, const std::string& mac, int64_t width, int64_t from, int64_t to, int64_t mark) {
  Buckets buckets;
  if (from >= to) return buckets;
  int64_t split = from;
  if (width % kRollupSeconds == 0) split = std::clamp(floor_to(mark, kRollupSeconds), from, to);
  if (from < split) add_from_rollups(db, mac, width, from, split, &buckets);
  if (split < to) add_from_signals(db, mac, width, split, to, &buckets);
  for (auto& entry : buckets) {
    std::sort(entry.second.begin(), entry.second.end(), [](const BucketGroup& a, const BucketGroup& b) {
      return std::tie(a.first, a.ap) < std::tie(b.first, b.ap);
    });
  }
  return buckets;
}

namespace {

void copy_range(const Buckets& source, int64_t width, int64_t from, int64_t to, Buckets* target) {
  for (auto it = source.lower_bound(from / width); it != source.end() && it->first < to / width; ++it) {
    target->insert(*it);
  }
}

}  // namespace

Buckets HistoryCache::buckets(Db& db, const std::string& mac, int64_t width, int64_t from, int64_t to,
                              int64_t now) {
  assert(from % width == 0 && to % width == 0);
  // Read once: a watermark that moves meanwhile only shifts which of two
  // equal sources a bucket comes from.
  const int64_t mark = width % kRollupSeconds == 0 ? rollup_mark(db) : 0;
  const int64_t settled = std::max(from, std::min(to, floor_to(now - kSettleSeconds, width)));
  Buckets result;
  if (from < settled) {
    const auto key = std::make_pair(mac, width);
    const auto clock_now = std::chrono::steady_clock::now();
    // What is held of [from, settled): copied out under the lock, so that
    // the reads of the rest below run unlocked.
    int64_t held_lo = settled, held_hi = settled;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = entries_.find(key);
      if (found != entries_.end() && clock_now - found->second.created > kLifetime) {
        entries_.erase(found);
        found = entries_.end();
      }
      if (found != entries_.end() && found->second.lo < settled && from < found->second.hi) {
        found->second.used = clock_now;
        held_lo = std::max(from, found->second.lo);
        held_hi = std::min(settled, found->second.hi);
        copy_range(found->second.buckets, width, held_lo, held_hi, &result);
      }
    }
    // The settled buckets before and after what is held (all of them when
    // nothing is).
    if (held_lo == held_hi) held_lo = held_hi = settled;
    Buckets earlier = fetch_(db, mac, width, from, held_lo, mark);
    Buckets later = fetch_(db, mac, width, held_hi, settled, mark);
    result.insert(earlier.begin(), earlier.end());
    result.insert(later.begin(), later.end());
    std::lock_guard<std::mutex> lock(mutex_);
    keep(key, width, from, settled, result, clock_now);
  }
  // The newest buckets, which the agent may still be adding to.
  Buckets recent = fetch_(db, mac, width, settled, to, mark);
  result.insert(recent.begin(), recent.end());
  return result;
}

void HistoryCache::keep(const std::pair<std::string, int64_t>& key, int64_t width, int64_t from, int64_t to,
                        const Buckets& complete, std::chrono::steady_clock::time_point now) {
  auto found = entries_.find(key);
  // Another request may have changed the entry while this one read: two
  // complete ranges that touch make one complete range, else ours replaces it.
  if (found != entries_.end() && from <= found->second.hi && found->second.lo <= to) {
    Entry& entry = found->second;
    copy_range(complete, width, from, to, &entry.buckets);
    entry.lo = std::min(entry.lo, from);
    entry.hi = std::max(entry.hi, to);
    entry.used = now;
    return;
  }
  if (found == entries_.end() && entries_.size() >= kMostEntries) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.used < b.second.used;
    });
    entries_.erase(oldest);
  }
  Entry& entry = entries_[key];
  entry.lo = from;
  entry.hi = to;
  entry.buckets.clear();
  copy_range(complete, width, from, to, &entry.buckets);
  entry.created = entry.used = now;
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
  // A stretch on one access point ends at a silence longer than three times
  // the usual spacing of the buckets (a low quantile, so that the outage
  // itself does not set the measure), at least three agent cycles: the agent
  // stopped or the client left, and came back later.
  std::vector<int64_t> spacings;
  for (auto it = buckets.begin(); it != buckets.end() && std::next(it) != buckets.end(); ++it) {
    spacings.push_back((std::next(it)->first - it->first) * width);
  }
  std::sort(spacings.begin(), spacings.end());
  const int64_t usual = spacings.empty() ? width : spacings[spacings.size() / 4];
  const int64_t silence = std::max({2 * width, 3 * usual, int64_t{180}});

  const ApNames names = load_ap_names(db);
  json points = json::array();
  json locations = json::array();
  std::string current_ap;
  int64_t current_last = 0;
  int64_t readings = 0;
  for (const auto& [bucket, groups] : buckets) {
    BucketGroup merged = groups.front();
    for (size_t i = 0; i < groups.size(); ++i) {
      const BucketGroup& g = groups[i];
      // Stretches on one access point, at bucket resolution: buckets come in
      // time order, and a bucket's groups in the order of their first reading.
      if (locations.empty() || g.ap != current_ap || g.first - current_last > silence) {
        auto known = radio_of.find(g.ap);
        locations.push_back(json{{"from", g.first},
                                 {"to", g.last},
                                 {"ap_mac", g.ap},
                                 {"radio", known == radio_of.end() ? json(nullptr) : known->second.first},
                                 {"ssid", known == radio_of.end() ? json(nullptr) : known->second.second}});
        add_ap_name(locations.back(), names, g.ap);
        current_ap = g.ap;
      } else {
        locations.back()["to"] = g.last;
      }
      current_last = std::max(current_last, g.last);
      if (i > 0) add_group(g, &merged);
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
