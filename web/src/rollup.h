// The rollup of the signal history (tables signal_rollups and
// signal_rollup_mark, web/console-schema.sql): per client, access point and
// aligned 10-minute bucket, what a chart needs of its readings. A month's
// chart of one client then reads a few thousand rollup rows that were
// written together, rather than 43,200 readings interleaved with every other
// client's over the whole signals table.
//
// The console keeps it; the agent knows nothing of it (a trigger on signals
// would cost every one of its inserts). Invariant: signal_rollups holds
// exactly the readings of signals stamped before the watermark, bucket by
// bucket. Each step below keeps it in one snapshot transaction that first
// moves (or re-writes) the watermark from the value it read: a second
// console doing the same step at once fails on that row and gives way, so
// no bucket is counted twice or skipped, and a crash loses a step whole.
#ifndef QUORVANE_WEB_ROLLUP_H_
#define QUORVANE_WEB_ROLLUP_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "web/src/db.h"

namespace qweb {

constexpr int64_t kRollupSeconds = 600;
// A bucket is rolled up once it ended this long ago. The agent stamps a
// reading when it writes it, but its cycle commits a little later, and its
// host's clock may be a little off the console's: a reading stored after its
// bucket was rolled up would be missing from the charts.
constexpr int64_t kRollupSettleSeconds = 1800;
// The most a step rolls up: a day of every client's readings, so that a long
// backlog (a first start over months of history) goes in short transactions.
constexpr int64_t kRollupChunkSeconds = 86400;

// The watermark: every reading stamped before it is in signal_rollups.
// nullopt when the database has no mark row (then nothing is rolled up).
std::optional<int64_t> rolled_up_to(Db& db);

enum class RollupStep {
  kAdvanced,   // rolled up a stretch (or dropped pruned buckets); more may follow
  kDone,       // nothing left to do now
  kGaveWay,    // another console did this step first
  kNoMark,     // the database has no watermark row
};

// Rolls up the next stretch of settled buckets after the watermark, at most
// kRollupChunkSeconds of them, skipping a stretch without readings.
RollupStep roll_up_next(Db& db, int64_t now);

// Follows the agent's pruning of signals (its keep_signals_days): drops the
// rollup buckets that end at or before the oldest remaining reading (at most
// a chunk's worth a step), and sums up again the bucket that holds it when
// the agent removed some of its readings, so that the rollup never shows a
// reading signals no longer has. With signals empty, every rollup goes.
RollupStep follow_pruning(Db& db);

// Everything the console does in one pass: rolls up until caught up, then
// follows the pruning. Stops early when a step gives way to another console
// or finds no mark, or when keep_going() says so between steps. Throws
// DbError / DbUnavailable.
struct RollupPass {
  int steps = 0;           // steps that changed something
  bool caught_up = false;  // nothing was left to do at the end
};
RollupPass roll_up(Db& db, int64_t now, const std::function<bool()>& keep_going);

}  // namespace qweb

#endif  // QUORVANE_WEB_ROLLUP_H_
