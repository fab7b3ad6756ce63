// Gap records: every stretch of time, cycle or message that the record lacks
// or got late, with its reason, as rows of the gaps table that a person
// reads later in the console's log page and /metrics counts by kind.
//
// Any process of the agent may note a gap. With a database connection the
// row is written at once; without one (the supervisor, which never connects,
// or a worker while the database is away) it waits in a file of the state
// directory (see state_dir.h) until the next worker that connects writes it.
#ifndef QUORVANE_AGENT_DB_GAPS_H_
#define QUORVANE_AGENT_DB_GAPS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class gap_kind {
  kDatabaseUnreachable,  // cycles ran without the database: cyclecount kept
  kSpoolDropped,         // spooled cycles dropped from a full spool: cyclecount lost
  kWorkerEnded,          // a worker ended by a signal or its deadline
  kPollerKilled,         // an access point's poller killed at its deadline
  kMailNotSent,          // alert mail refused or not delivered
};

// The kind as stored: "database_unreachable", "spool_dropped",
// "worker_ended", "poller_killed", "mail_not_sent".
const char* gap_kind_name(gap_kind kind);

struct gap_record {
  gap_kind kind = gap_kind::kWorkerEnded;
  std::string apmacaddress;   // the access point concerned; empty for none
  int32_t fromtimestamp = 0;  // the gap's first and last second
  int32_t totimestamp = 0;
  int32_t cyclecount = 0;     // cycles (or alerts, for mail) it concerns
  std::string detail;         // a sentence for a person: the reason, the figures
};

// Records the gap: one gaps row now when db_conn is a connected handle (the
// agent keeps db_conn null while it has no connection), else (or when the
// row cannot be written) a line in the pending file. Never fails silently:
// a gap that can be kept nowhere is printed on standard error.
void note_gap(const gap_record& gap);

// Notes a gap of one cycle, no access point in particular, from `started`
// until now: the cycle that lost what `detail` says.
void note_cycle_gap(gap_kind kind, int32_t started, std::string detail);

// Writes the gaps noted while there was no connection, in the order they
// were noted, in one transaction, and removes what was written. A process
// noting a gap meanwhile starts a new pending file, which the next call
// writes.
void write_pending_gaps();

// The file gaps wait in without a connection, its directory made: for a
// signal handler, which must have the path before it runs and appends its
// line itself, in one write, as note_gap does.
std::string pending_gaps_file();

// One gaps row; false after printing the diagnostics under "Error writing
// gap to DB (write_gap_row).".
bool write_gap_row(const gap_record& gap);

// A pending file's line and back. The detail's tabs, line ends and
// backslashes are escaped, so that a record is one line whatever it holds.
std::string encode_gap_line(const gap_record& gap);
bool decode_gap_line(std::string_view line, gap_record* gap);

#endif  // QUORVANE_AGENT_DB_GAPS_H_
