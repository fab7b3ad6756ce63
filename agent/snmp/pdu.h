// The agent's SNMP exchange: a request sent over the core's PDU ownership
// (core/snmp_pdu.h), with the timeout report every request shares.
#ifndef QUORVANE_AGENT_SNMP_PDU_H_
#define QUORVANE_AGENT_SNMP_PDU_H_

#include "core/snmp_failure.h"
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
// With `facts`, what the exchange left behind is kept there for
// log_failure_reason.
Exchange exchange(netsnmp_session* session, PduPtr request, PduPtr* response,
                  SnmpExchangeFacts* facts = nullptr);

// When a failed exchange's own rows ("Timeout: No Response from ...", "SNMP
// STAT_ERROR: ...") do not say what a person must fix, one more row,
// "<peer>: SNMP request failed: <reason>" (core/snmp_failure.h): a version 3
// refusal, or silence the library reports as an error rather than as a
// timeout. Nothing for other outcomes.
void log_failure_reason(const netsnmp_session* session, const SnmpExchangeFacts& facts);

#endif  // QUORVANE_AGENT_SNMP_PDU_H_
