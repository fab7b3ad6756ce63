// The two walks over the inventory once ap_list is loaded, and one access
// point's turn, which both the worker and its poller (see collector.h) take.
#ifndef QUORVANE_AGENT_CYCLE_H_
#define QUORVANE_AGENT_CYCLE_H_

#include "agent/records.h"

// How the SNMP part of an access point's turn ended.
enum class PollOutcome {
  kNoSession,  // no session could be opened
  kNoStatus,   // the status query failed
  kCollected,  // status, clients and their details read (as far as they went)
};

// The SNMP part of an access point's turn: open a session, read the status,
// walk the clients and fetch their details, close the session. Fills the
// record's polled fields, node_list and node_count (empty before); touches
// the database only through the log rows of failed exchanges.
PollOutcome poll_access_point(ap_entry* ap);

// The database part of the turn, after poll_access_point: for an access
// point that answered its status, its state (and a maximum message size
// the turn lowered), then its clients and their readings; for one that did not, nothing but its record cleared (and its
// timeouts counter raised when count_ap_timeouts is on). Empties node_list.
void store_access_point(ap_entry* ap, PollOutcome outcome);

// Forks, before this process opens the database, the poller that will take
// the second access point of poll_all_aps at the same time as this process
// takes the first. A process with database engine threads must never fork:
// the child would inherit locks that no thread of it will ever release.
// Without it, poll_all_aps polls every access point here.
void prepare_background_poller();

// One collection pass, access point after access point in list order: the
// SNMP part of the turn, then what it stores. The second access point is
// polled by the prepared poller while this process polls the first; a
// poller that has no result by its deadline (the setting poller_deadline,
// environment QUORVANE_POLLER_DEADLINE, 45 seconds by default, counted from
// the start of the pass) is killed, a logs row says so, and the cycle goes
// on without that access point's readings. A poller that ends without a
// result before its deadline (killed from outside) leaves its access point
// to be polled here after all.
void poll_all_aps();

// After the levels were set: re-read and store every access point's status.
// Stops at the first access point for which no session can be opened.
void refresh_all_aps();

#endif  // QUORVANE_AGENT_CYCLE_H_
