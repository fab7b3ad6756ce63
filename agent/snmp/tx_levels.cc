#include "agent/snmp/tx_levels.h"

#include <cstdint>
#include <string>

#include "agent/db/log.h"
#include "agent/records.h"
#include "agent/snmp/pdu.h"
#include "agent/snmp/session.h"

namespace {

struct TxObject {
  const char* text;
  int16_t ap_entry::*level;
  bool has_fallback;
  int16_t fallback;
  int result_code;  // the run's code once the fallback is applied
};

// In the order they are set; the status query reads the same objects back.
const TxObject kTxObjects[] = {
    {".1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.1", &ap_entry::radio1clienttxlevel, false, 0, 0},
    {".1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.2", &ap_entry::radio2clienttxlevel, true, 5, 2},
    {".1.3.6.1.4.1.9.9.272.1.1.2.14.1.10.1", &ap_entry::radio1ofdmtxlevel, true, 7, 3},
    {".1.2.840.10036.4.3.1.10.1", &ap_entry::radio1ccktxlevel, false, 0, 0},
    {".1.2.840.10036.4.3.1.10.2", &ap_entry::radio2txlevel, true, 5, 2},
};

enum class SetOutcome { kDone, kRefused, kRequestFailed };

// One SET of the object with the record's current level.
SetOutcome set_level(ap_entry* ap, netsnmp_session* session, const TxObject& object) {
  PduPtr request = new_request(SNMP_MSG_SET);
  ObjectId id;
  std::string value = std::to_string(ap->*object.level);
  if (!parse_object_id(object.text, &id) ||
      snmp_add_var(request.get(), id.ids, id.length, 'i', value.c_str()) != 0) {
    snmp_perror(object.text);
    return SetOutcome::kRequestFailed;
  }

  PduPtr response;
  int status = send_request(session, std::move(request), &response);
  if (status == STAT_TIMEOUT) {
    log_to_db({"Timeout: No Response from ", peer_name(session)});
    return SetOutcome::kDone;
  }
  if (status != STAT_SUCCESS) {
    snmp_sess_perror("snmpset", session);
    return SetOutcome::kDone;
  }
  return response->errstat == SNMP_ERR_NOERROR ? SetOutcome::kDone : SetOutcome::kRefused;
}

}  // namespace

int set_tx_levels() {
  int result = 0;
  const int count = count_aps();
  ap_entry* ap = ap_list.get();
  for (int i = 0; i < count && ap != nullptr; ++i, ap = ap->next.get()) {
    netsnmp_session* session = open_ap_session(ap);
    if (session == nullptr) break;

    for (const TxObject& object : kTxObjects) {
      SetOutcome outcome = set_level(ap, session, object);
      if (outcome == SetOutcome::kRefused && object.has_fallback) {
        ap->*object.level = object.fallback;
        result = object.result_code;
        outcome = set_level(ap, session, object);
      }
      // A level refused again (a fallback, or one that has none) is sent
      // once more and then left: an access point that refuses for ever must
      // not hold up the run.
      if (outcome == SetOutcome::kRefused) outcome = set_level(ap, session, object);
      if (outcome == SetOutcome::kRequestFailed) break;
    }
    close_ap_session(session);
  }
  return result;
}
