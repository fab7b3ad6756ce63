// The two walks over the inventory once ap_list is loaded.
#ifndef QUORVANE_AGENT_CYCLE_H_
#define QUORVANE_AGENT_CYCLE_H_

// One collection pass, access point after access point in list order: open
// a session, read and store the status, walk the clients and their details,
// close the session, store the clients and their readings. An access point
// without a session or status has its record cleared and nothing stored but,
// when count_ap_timeouts is on, one more on its timeouts counter.
//
// The SNMP exchanges of the access points after the first take place in
// child processes at the same time as the first's (see collector.h); what
// they polled is stored afterwards in list order, the same rows a turn
// taken here stores. An access point whose child gives no result is polled
// here after all.
void poll_all_aps();

// After the levels were set: re-read and store every access point's status.
// Stops at the first access point for which no session can be opened.
void refresh_all_aps();

#endif  // QUORVANE_AGENT_CYCLE_H_
