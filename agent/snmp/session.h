// SNMP sessions to the access points, opened from the records' inventory
// fields (see core/snmp_session.h) with the agent's reports of a failure.
//
// A session serves one access point for one pass; whoever opened it closes
// it with close_ap_session. Single-threaded.
#ifndef QUORVANE_AGENT_SNMP_SESSION_H_
#define QUORVANE_AGENT_SNMP_SESSION_H_

#include "agent/records.h"
#include "core/snmp_session.h"

// Opens a session from the record's inventory fields (open_snmp_session).
// Returns the library's session, or null after writing a logs row (and, for
// a key that could not be generated, two lines in the library's log).
netsnmp_session* open_ap_session(const ap_entry* ap);

// Closes the session: 1 when it was open, 0 when the handle names no open
// session (closing twice is harmless).
int close_ap_session(netsnmp_session* session);

#endif  // QUORVANE_AGENT_SNMP_SESSION_H_
