// A database outage while spooling is off. The cycles that cannot reach the
// database are lost, but not silently: the outage leaves one
// database_unreachable gap record (db/gaps.h), from the first such cycle to
// the worker that reaches the database again, with the cycles it cost.
// Its start and its count outlive the workers in the outage file of the
// state directory (spool.h), as a spooled outage's do.
#ifndef QUORVANE_AGENT_UNSPOOLED_OUTAGE_H_
#define QUORVANE_AGENT_UNSPOOLED_OUTAGE_H_

#include <cstdint>

// Counts the cycle begun at `started`, which could not reach the database,
// in the outage (beginning it when none is under way).
void note_cycle_without_database(int32_t started);

// With a connection (db_conn): writes the gap record of the outage that has
// just ended, if any, once however often a worker is stopped while it does,
// and ends the outage.
void record_unspooled_outage_end();

#endif  // QUORVANE_AGENT_UNSPOOLED_OUTAGE_H_
