// The access point status query: one GET of thirteen objects, decoded into
// the access point's record (MAC addresses, uptime, model, firmware, radio
// channels and the five transmit-power levels).
#ifndef QUORVANE_AGENT_SNMP_STATUS_H_
#define QUORVANE_AGENT_SNMP_STATUS_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "agent/records.h"

// Sends the GET over the access point's session and stores what it answers.
// A field whose object is missing from the answer, or comes back with
// another type (the exception values among them), keeps its value.
//
// 1 when an answer without error status was decoded (even if nothing in it
// matched); 0 on a timeout or another failure, after writing a logs row, and
// the record is then unchanged. The session stays open except when an object
// text does not parse, in which case it is closed here.
int get_ap_status(ap_entry* ap, netsnmp_session* session);

#endif  // QUORVANE_AGENT_SNMP_STATUS_H_
