#include "agent/snmp/pdu.h"

#include "agent/db/log.h"

Exchange exchange(netsnmp_session* session, PduPtr request, PduPtr* response) {
  int status = send_request(session, std::move(request), response);
  if (status == STAT_SUCCESS) return Exchange::kAnswered;
  if (status != STAT_TIMEOUT) return Exchange::kFailed;
  log_to_db({"Timeout: No Response from ", peer_name(session)});
  return Exchange::kTimedOut;
}
