// A daemon worker's cycle when readings must survive a database outage.
//
// Settings (environment first, then the settings file):
//   spool              QUORVANE_SPOOL              switch, default "no": the
//                      cycle as it always was, a failed connection ends it
//   spool_limit_cycles QUORVANE_SPOOL_LIMIT_CYCLES cycles the spool holds,
//                      default 1440 (24 hours at one cycle a minute); past
//                      it the oldest cycle is dropped and counted
//   state_dir          see state_dir.h
//
// With spooling on, a worker that reaches the database first writes back
// what the spool holds (spool.h), oldest cycle first, evaluating the alert
// rules after each at the time it was taken; records the outage that ended
// (gaps: database_unreachable from its first cycle to when the database
// answered again, with the cycles kept and written; spool_dropped for
// cycles the bound cost); reads the thresholds and the inventory; polls,
// recording the writes; and writes the cycle with its mark in one
// transaction. Only then the alert rules, alert mail, pruning, the status
// row and the health row (agenthealth) follow, and the inventory it polled
// with is saved (saved_inventory.h).
//
// The write-back takes at most about half of the worker's time (it stops
// before a cycle that would end past that, after the first), so that a long
// backlog never costs the worker its own cycle. What is left waits for the
// next workers, and so does the worker's own cycle: it goes into the spool
// behind the backlog instead of being written, so that cycles reach the
// database in order, each once. Such a worker says so on standard error,
// and its health row keeps the last complete cycle as it was.
//
// A worker that cannot reach the database, or loses it before its cycle is
// committed, polls with the saved inventory and thresholds and spools the
// cycle. Nothing else waits for the database: alerts, mail and pruning wait
// for the cycle that reaches it.
#ifndef QUORVANE_AGENT_SPOOLED_CYCLE_H_
#define QUORVANE_AGENT_SPOOLED_CYCLE_H_

#include <chrono>

bool spooling_on();

// The background poller is prepared before (prepare_background_poller);
// after_connect runs once the database is open, as in the plain cycle.
// deadline: when the supervisor ends the worker (worker_deadline).
void run_spooling_worker_cycle(void (*after_connect)(),
                               std::chrono::steady_clock::time_point deadline);

#endif  // QUORVANE_AGENT_SPOOLED_CYCLE_H_
