// The agent's SNMP exchange: a request sent over the core's PDU ownership
// (core/snmp_pdu.h), with the timeout report every request shares.
#ifndef QUORVANE_AGENT_SNMP_PDU_H_
#define QUORVANE_AGENT_SNMP_PDU_H_

#include "core/snmp_pdu.h"

// How one request ended.
enum class Exchange {
  kAnswered,  // *response holds the answer; its error status may still refuse
  kTimedOut,  // no answer in time; already reported (see exchange)
  kFailed,    // the library failed otherwise; reported by the caller, whose
              // report differs by request
};

// send_request, and a timeout writes the logs row
// "Timeout: No Response from <peer>", the one report every request shares;
// *response holds an answer only with kAnswered and is empty otherwise.
Exchange exchange(netsnmp_session* session, PduPtr request, PduPtr* response);

#endif  // QUORVANE_AGENT_SNMP_PDU_H_
