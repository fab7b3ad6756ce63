/*
 * Writes a recorded cycle, or the gap records of an outage, into the database at most once, using
 * marks in the spooledcycles table keyed by the cycle's key. Each writer first asks cycle_written,
 * then writes its rows and inserts its mark inside one Transaction, rolling back when either
 * fails, so the rows and the mark take effect together or not at all. prune_cycle_marks later
 * deletes old marks in batches under a time budget.
 */
#include "agent/db/spooled_cycles.h"

#include <chrono>

#include "agent/db/statement.h"
#include "agent/db/transaction.h"
#include "agent/globals.h"

namespace {

// A batch that deletes fewer rows than this shows that no older marks are left.
constexpr SQLLEN kPruneBatch = 5000;
// After this much pruning no further batch starts in this cycle.
constexpr std::chrono::seconds kPruneBudget{2};

// The mark holds the key, the time the cycle began (which pruning compares against) and the time
// it was written.
bool mark_written(const std::string& key, int32_t at) {
  const char* caption = "Error marking spooled cycle (mark_written).";
  Statement statement("mark_written");
  statement.prepare("INSERT INTO spooledcycles VALUES (?, ?, ?)", caption);
  statement.set_text(1, key);
  statement.set_long(2, at);
  statement.set_long(3, get_time());
  return statement.run(caption);
}

}  // namespace

bool cycle_written(const std::string& key) {
  const char* caption = "Error reading spooled cycle marks (cycle_written).";
  Statement statement("cycle_written");
  statement.prepare("SELECT COUNT(*) FROM spooledcycles WHERE cyclekey = ?", caption);
  statement.set_text(1, key);
  int32_t count = 0;
  // When the query or fetch fails, count stays 0 and the key counts as not written.
  if (statement.run(caption) && statement.fetch()) statement.get_long(1, &count);
  statement.close_cursor();
  return count > 0;
}

bool write_cycle_once(const RecordedCycle& cycle) {
  if (cycle_written(cycle.key())) return true;
  Transaction transaction("write_cycle_once");
  if (!transaction.started()) return false;
  cycle.write();
  if (!mark_written(cycle.key(), cycle.started())) {
    transaction.rollback();
    return false;
  }
  return transaction.commit();
}

bool write_gaps_once(const std::string& key, int32_t at, const std::vector<gap_record>& gaps) {
  if (cycle_written(key)) return true;
  Transaction transaction("write_gaps_once");
  if (!transaction.started()) return false;
  bool written = true;
  // write_gap_row runs before the && so every gap is still attempted after one fails; any failure
  // then rolls all of them back.
  for (const gap_record& gap : gaps) written = write_gap_row(gap) && written;
  if (!written || !mark_written(key, at)) {
    transaction.rollback();
    return false;
  }
  return transaction.commit();
}

void prune_cycle_marks(int32_t before) {
  const char* caption = "Error pruning spooled cycle marks (prune_cycle_marks).";
  Statement statement("prune_cycle_marks");
  const std::string sql =
      "DELETE FROM spooledcycles WHERE cycletimestamp < ? ROWS " + std::to_string(kPruneBatch);
  if (!statement.prepare(sql.c_str(), caption)) return;
  statement.set_long(1, before);
  const auto start = std::chrono::steady_clock::now();
  // Starting at a full batch makes the loop run at least once; with 12000 old marks it deletes
  // 5000, 5000, then 2000 and stops.
  SQLLEN deleted = kPruneBatch;
  while (deleted == kPruneBatch && std::chrono::steady_clock::now() - start < kPruneBudget) {
    if (!statement.run_changing(caption, &deleted)) return;
  }
}
