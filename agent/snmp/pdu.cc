/*
 * Sends one request and sorts its ending into the Exchange outcomes, writing the timeout row every
 * request shares. log_failure_reason adds a cause row only for version 3 refusals and for silence
 * not reported as a timeout.
 */
#include "agent/snmp/pdu.h"

#include <string>

#include "agent/db/log.h"
#include "core/snmp_failure.h"

void log_failure_reason(const netsnmp_session* session, const SnmpExchangeFacts& facts) {
  SnmpFailure failure = classify_snmp_failure(facts);
  switch (failure) {
    case SnmpFailure::kNoAnswer:
      // A timeout already has its row from exchange, so only silence the library reports some
      // other way gets a reason here.
      if (facts.status == STAT_TIMEOUT) return;
      break;
    case SnmpFailure::kUnknownUser:
    case SnmpFailure::kUnsupportedSecLevel:
    case SnmpFailure::kWrongAuth:
    case SnmpFailure::kWrongPriv:
    case SnmpFailure::kCredentialsIgnored: break;
    default: return;
  }
  const std::string user(session->securityName != nullptr ? session->securityName : "",
                         session->securityName != nullptr ? session->securityNameLen : 0);
  log_to_db({peer_name(session), ": SNMP request failed: ", snmp_failure_reason(failure, facts, user)});
}

Exchange exchange(netsnmp_session* session, PduPtr request, PduPtr* response, SnmpExchangeFacts* facts) {
  SnmpExchangeWatch watch;
  int status = send_request(session, std::move(request), response);
  // Facts are taken before the status is judged, so every outcome, timeouts included, leaves them
  // for log_failure_reason.
  if (facts != nullptr) *facts = watch.finish(session, status, response->get());
  if (status == STAT_SUCCESS) return Exchange::kAnswered;
  if (status != STAT_TIMEOUT) return Exchange::kFailed;
  log_to_db({"Timeout: No Response from ", peer_name(session)});
  return Exchange::kTimedOut;
}
