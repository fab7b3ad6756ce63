// SNMP sessions to the access points.
//
// open_ap_session turns an access point's inventory fields into an open
// Net-SNMP session: version 2c with its community, or version 3 with the
// user-based security model, the keys generated from the pass phrases at
// every open. The library is started under the application type "snmpapp"
// by the first open in a process and reads its configuration files then.
//
// A session serves one access point for one pass; whoever opened it closes
// it with close_ap_session. Single-threaded.
#ifndef QUORVANE_AGENT_SNMP_SESSION_H_
#define QUORVANE_AGENT_SNMP_SESSION_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "agent/records.h"

// Opens a session to ap->apipaddress (which may name a port, as in
// "127.0.0.1:16161"). snmpversion 1 selects version 2c with snmpcommunity;
// 3 selects version 3 with snmpv3username and snmpv3securitylevel (1 no
// authentication, 2 authentication, 3 authentication and privacy),
// snmpv3authprot (1 HMAC-MD5, 2 HMAC-SHA1) and snmpv3privprot (1 DES,
// 2 AES-128); the privacy key is derived with the authentication protocol's
// hash. Other codes leave the library's defaults in place.
//
// Returns the library's session, or null after writing a logs row (and, for
// a key that could not be generated, two lines in the library's log).
netsnmp_session* open_ap_session(const ap_entry* ap);

// Closes the session: 1 when it was open, 0 when the handle names no open
// session (closing twice is harmless).
int close_ap_session(netsnmp_session* session);

#endif  // QUORVANE_AGENT_SNMP_SESSION_H_
