// Access points that stop answering, and the counter rule 1005 watches.
//
// By default the agent never raises an access point's timeouts counter: it
// leaves that to another writer of the database (a management station
// that counts its own failed polls), and only sets the counter back to 0
// when a poll succeeds. A deployment that has no such writer turns on the
// setting count_ap_timeouts (environment: QUORVANE_COUNT_AP_TIMEOUTS; a
// switch, default "no"); then every cycle in which an access point yields no
// session or no status adds one, so that rule 1005 fires after
// ap_timeout_threshold silent cycles in a row. It is a setting, not the
// behaviour, because with another writer both would count each failure.
#ifndef QUORVANE_AGENT_SILENT_APS_H_
#define QUORVANE_AGENT_SILENT_APS_H_

#include "agent/records.h"

// Called for an access point that yielded no session or no status this
// cycle, before its record is cleared: raises its timeouts counter
// (odbc_set_ap_timeout, by its address) when count_ap_timeouts is on.
void note_silent_ap(const ap_entry& ap);

#endif  // QUORVANE_AGENT_SILENT_APS_H_
