// Writing a recorded cycle into the database exactly once (see spool.h).
#ifndef QUORVANE_AGENT_DB_SPOOLED_CYCLES_H_
#define QUORVANE_AGENT_DB_SPOOLED_CYCLES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "agent/db/gaps.h"
#include "agent/spool.h"

// Whether a cycle (or any keyed whole) with this key has been written. A
// query that fails counts as not written: the write then tries, and its mark
// collides with the one present.
bool cycle_written(const std::string& key);

// Writes the cycle's rows and its mark in one transaction. True when they
// took effect now or had before (the mark was present); false when the
// transaction could not be committed: then none of it took effect, and
// the cycle must be kept to be written later.
bool write_cycle_once(const RecordedCycle& cycle);

// The gap records of an outage in one transaction with a mark of their own
// (key "outage-<since>"), so that they too are written once however often
// a worker is stopped before it removes the outage file.
bool write_gaps_once(const std::string& key, int32_t at, const std::vector<gap_record>& gaps);

// Deletes the marks whose cycle (or outage) began before `before`, a batch
// at a time within a few seconds; the rest goes in later cycles. The caller
// makes sure that nothing that began before then can be written again: a
// mark is what keeps a cycle from being written twice.
void prune_cycle_marks(int32_t before);

#endif  // QUORVANE_AGENT_DB_SPOOLED_CYCLES_H_
