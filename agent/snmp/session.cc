/*
 * Opens a session to one access point and turns each open_snmp_session failure into a logs row
 * naming the access point's address. The two key failures are also written to the library's log.
 */
#include "agent/snmp/session.h"

#include "agent/db/log.h"

netsnmp_session* open_ap_session(const ap_entry* ap) {
  SnmpOpenFailure failure = SnmpOpenFailure::kNone;
  netsnmp_session* session = open_snmp_session(*ap, &failure);
  switch (failure) {
    case SnmpOpenFailure::kNone: break;
    case SnmpOpenFailure::kAuthKey:
      // The library's last error is still the key generation's.
      snmp_perror("ack");
      snmp_log(LOG_ERR, "Error generating Ku from authentication pass phrase.\n");
      log_to_db({ap->apipaddress,
                 ": SNMP session was not created. Error generating Ku from authentication pass "
                 "phrase."});
      break;
    // As with the authentication key, the library's last error is the key generation's, so
    // snmp_perror reports its cause.
    case SnmpOpenFailure::kPrivKey:
      snmp_perror("ack");
      snmp_log(LOG_ERR, "Error generating Ku from privacy pass phrase.\n");
      log_to_db({ap->apipaddress,
                 ": SNMP session was not created. Error generating Ku from privacy pass phrase."});
      break;
    case SnmpOpenFailure::kOpen:
      log_to_db({ap->apipaddress, ": SNMP session was not created."});
      break;
  }
  return session;
}

int close_ap_session(netsnmp_session* session) { return snmp_close(session); }
