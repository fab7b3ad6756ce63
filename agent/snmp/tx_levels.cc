#include "agent/snmp/tx_levels.h"

#include <cstdint>
#include <string>

#include "agent/records.h"
#include "agent/snmp/pdu.h"
#include "agent/snmp/session.h"
#include "agent/snmp/tx_power_objects.h"

namespace {

enum class SetOutcome { kDone, kRefused, kRequestFailed };

// One SET of the object with the record's current level.
SetOutcome set_level(ap_entry* ap, netsnmp_session* session, const TxPowerObject& object) {
  PduPtr request = new_request(SNMP_MSG_SET);
  ObjectId id;
  std::string value = std::to_string(ap->*object.level);
  if (!parse_object_id(object.text, &id) ||
      snmp_add_var(request.get(), id.ids, id.length, 'i', value.c_str()) != 0) {
    snmp_perror(object.text);
    return SetOutcome::kRequestFailed;
  }

  PduPtr response;
  Exchange outcome = exchange(session, std::move(request), &response);
  if (outcome == Exchange::kTimedOut) return SetOutcome::kDone;
  if (outcome == Exchange::kFailed) {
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

    for (const TxPowerObject* listed : kTxPowerObjects) {
      const TxPowerObject& object = *listed;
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
