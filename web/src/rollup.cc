#include "web/src/rollup.h"

#include <algorithm>
#include <cassert>
#include <string>

namespace qweb {

namespace {

int64_t floor_to(int64_t t, int64_t width) { return t / width * width; }

Param time_param(int64_t t) {
  assert(t >= 0 && t <= INT32_MAX);
  return static_cast<int32_t>(t);
}

// The readings of [from, to) summed up per client, bucket and access point.
// Grouping and ordering by the key writes one client's buckets of a stretch
// next to each other, so that reading them back touches few pages.
void insert_rollups(Db& db, int64_t from, int64_t to) {
  assert(from % kRollupSeconds == 0 && to % kRollupSeconds == 0);
  static const std::string sql =
      "INSERT INTO signal_rollups (clientmacaddress, bucketstart, apmacaddress, readings, rssimin, rssimax, "
      "rssisum, snrmin, snrmax, snrsum, firstreading, lastreading) "
      "SELECT clientmacaddress, readingtimestamp / " + std::to_string(kRollupSeconds) + " * " +
      std::to_string(kRollupSeconds) + ", COALESCE(apmacaddress, ''), COUNT(*), MIN(rssi), MAX(rssi), SUM(rssi), "
      "MIN(snr), MAX(snr), SUM(snr), MIN(readingtimestamp), MAX(readingtimestamp) FROM signals "
      "WHERE readingtimestamp >= ? AND readingtimestamp < ? AND clientmacaddress IS NOT NULL "
      "GROUP BY 1, 2, 3 ORDER BY 1, 2, 3";
  db.exec(sql, {time_param(from), time_param(to)});
}

// Sets the watermark from `seen` (what this transaction read) to `next`.
// The row decides between consoles: if another one changed it since this
// transaction began, the update fails (Firebird's update conflict, SQLSTATE
// 40001, after waiting for the other to end) and this step is dropped.
bool claim(Db& db, int64_t seen, int64_t next) {
  long changed = 0;
  try {
    changed = db.exec("UPDATE signal_rollup_mark SET watermark = ? WHERE watermark = ?",
                      {time_param(next), time_param(seen)});
  } catch (const DbError& error) {
    if (error.sqlstate != "40001") throw;
  }
  if (changed == 1) return true;
  db.rollback();
  return false;
}

std::optional<int64_t> first_cell(Db& db, const std::string& sql, const std::vector<Param>& params) {
  std::vector<Row> rows = db.query(sql, params);
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return as_opt_int(rows[0][0]);
}

}  // namespace

std::optional<int64_t> rolled_up_to(Db& db) {
  std::vector<Row> rows = db.query("SELECT watermark FROM signal_rollup_mark");
  if (rows.size() != 1) return std::nullopt;
  return as_opt_int(rows[0][0]);
}

RollupStep roll_up_next(Db& db, int64_t now) {
  const int64_t settled = floor_to(now - kRollupSettleSeconds, kRollupSeconds);
  db.begin(Isolation::kSnapshot);
  const std::optional<int64_t> mark = rolled_up_to(db);
  if (!mark) {
    db.rollback();
    return RollupStep::kNoMark;
  }
  if (*mark >= settled) {
    db.rollback();
    return RollupStep::kDone;
  }
  // A stretch without readings (before the first one, or while the agent
  // was stopped) has no buckets: start at the next reading.
  const std::optional<int64_t> next =
      first_cell(db, "SELECT MIN(readingtimestamp) FROM signals WHERE readingtimestamp >= ?", {time_param(*mark)});
  const int64_t start = next ? std::clamp(floor_to(*next, kRollupSeconds), *mark, settled) : settled;
  const int64_t end = std::min(settled, start + kRollupChunkSeconds);
  if (!claim(db, *mark, end)) return RollupStep::kGaveWay;
  if (start < end) insert_rollups(db, start, end);
  db.commit();
  return RollupStep::kAdvanced;
}

RollupStep follow_pruning(Db& db) {
  db.begin(Isolation::kSnapshot);
  const std::optional<int64_t> mark = rolled_up_to(db);
  if (!mark) {
    db.rollback();
    return RollupStep::kNoMark;
  }
  const std::optional<int64_t> oldest =
      first_cell(db, "SELECT MIN(readingtimestamp) FROM signals WHERE readingtimestamp >= 0", {});
  // Buckets ending at or before the oldest reading lost all of theirs.
  const int64_t horizon = std::min(*mark, oldest ? floor_to(*oldest, kRollupSeconds) : *mark);
  const std::optional<int64_t> lowest = first_cell(db, "SELECT MIN(bucketstart) FROM signal_rollups", {});
  const bool drop = lowest && *lowest < horizon;
  const int64_t drop_below = drop ? std::min(horizon, *lowest + kRollupChunkSeconds) : 0;
  // The bucket of the oldest reading may have lost only some: the agent
  // prunes by the second.
  bool redo_edge = false;
  if (oldest && horizon < *mark) {
    const std::optional<int64_t> rolled =
        first_cell(db, "SELECT SUM(readings) FROM signal_rollups WHERE bucketstart = ?", {time_param(horizon)});
    const std::optional<int64_t> stored = first_cell(
        db,
        "SELECT COUNT(*) FROM signals WHERE readingtimestamp >= ? AND readingtimestamp < ? "
        "AND clientmacaddress IS NOT NULL",
        {time_param(horizon), time_param(horizon + kRollupSeconds)});
    redo_edge = rolled.value_or(0) != stored.value_or(0);
  }
  if (!drop && !redo_edge) {
    db.rollback();
    return RollupStep::kDone;
  }
  // Rewriting the watermark with its own value takes the row, so that two
  // consoles never rewrite the same bucket at once.
  if (!claim(db, *mark, *mark)) return RollupStep::kGaveWay;
  if (drop) db.exec("DELETE FROM signal_rollups WHERE bucketstart < ?", {time_param(drop_below)});
  if (redo_edge) {
    db.exec("DELETE FROM signal_rollups WHERE bucketstart = ?", {time_param(horizon)});
    insert_rollups(db, horizon, horizon + kRollupSeconds);
  }
  db.commit();
  return RollupStep::kAdvanced;
}

RollupPass roll_up(Db& db, int64_t now, const std::function<bool()>& keep_going) {
  RollupPass pass;
  RollupStep step = RollupStep::kAdvanced;
  while (keep_going() && (step = roll_up_next(db, now)) == RollupStep::kAdvanced) ++pass.steps;
  if (step != RollupStep::kDone) return pass;
  while (keep_going() && (step = follow_pruning(db)) == RollupStep::kAdvanced) ++pass.steps;
  pass.caught_up = step == RollupStep::kDone;
  return pass;
}

}  // namespace qweb
