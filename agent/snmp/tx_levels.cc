/*
 * Pushes each access point's desired transmit-power levels with one SET per object, and reports
 * how each object ended. set_tx_levels walks ap_list, opening and closing one session per access
 * point. apply_tx_levels takes the objects in kTxPowerObjects order, swaps in an object's fallback
 * when a level is refused, and keeps the record's field equal to the level last sent. set_level
 * builds one SET and exchanges it.
 */
#include "agent/snmp/tx_levels.h"

#include <cstdint>
#include <string>

#include "agent/records.h"
#include "agent/snmp/pdu.h"
#include "agent/snmp/session.h"
#include "agent/snmp/tx_power_objects.h"

namespace {

// kRequestFailed is kept apart from kFailed because only a request that could not be built stops
// the objects after it.
enum class SetOutcome { kAccepted, kRefused, kTimedOut, kFailed, kRequestFailed };

// One SET of the object with the record's current level.
SetOutcome set_level(ap_entry* ap, netsnmp_session* session, const TxPowerObject& object) {
  PduPtr request = new_request(SNMP_MSG_SET);
  ObjectId id;
  // The level is read from the record at call time, so the same call sends the fallback once
  // apply_tx_levels has stored it.
  std::string value = std::to_string(ap->*object.level);
  if (!parse_object_id(object.text, &id) ||
      snmp_add_var(request.get(), id.ids, id.length, 'i', value.c_str()) != 0) {
    snmp_perror(object.text);
    return SetOutcome::kRequestFailed;
  }

  PduPtr response;
  Exchange outcome = exchange(session, std::move(request), &response);
  if (outcome == Exchange::kTimedOut) return SetOutcome::kTimedOut;
  if (outcome == Exchange::kFailed) {
    snmp_sess_perror("snmpset", session);
    return SetOutcome::kFailed;
  }
  // Any error status other than noError counts as refused.
  return response->errstat == SNMP_ERR_NOERROR ? SetOutcome::kAccepted : SetOutcome::kRefused;
}

}  // namespace

int apply_tx_levels(ap_entry* ap, netsnmp_session* session,
                    LevelOutcome outcomes[kTxPowerObjectCount]) {
  int result = 0;
  // Every entry is filled before any SET, so objects skipped by the break below still report
  // desired equal to sent and kNotSent.
  for (int i = 0; i < kTxPowerObjectCount; ++i) {
    outcomes[i].column = kTxPowerObjects[i]->column;
    outcomes[i].desired = outcomes[i].sent = ap->*kTxPowerObjects[i]->level;
    outcomes[i].result = LevelResult::kNotSent;
  }
  for (int i = 0; i < kTxPowerObjectCount; ++i) {
    const TxPowerObject& object = *kTxPowerObjects[i];
    SetOutcome outcome = set_level(ap, session, object);
    bool fell_back = false;
    if (outcome == SetOutcome::kRefused && object.has_fallback) {
      ap->*object.level = object.fallback;
      // The code is overwritten by each fallback, even one that is later refused. If
      // radio2clienttxlevel and radio1ofdmtxlevel fall back, the result is 3; if radio2txlevel
      // also does, it is 2.
      result = object.result_code;
      fell_back = true;
      outcome = set_level(ap, session, object);
    }
    // A level refused again (a fallback, or one that has none) is sent
    // once more and then left: an access point that refuses for ever must
    // not hold up the run.
    if (outcome == SetOutcome::kRefused) outcome = set_level(ap, session, object);
    LevelOutcome& told = outcomes[i];
    told.sent = ap->*object.level;
    switch (outcome) {
      case SetOutcome::kAccepted:
        told.result = fell_back ? LevelResult::kFallback : LevelResult::kApplied;
        break;
      case SetOutcome::kRefused: told.result = LevelResult::kRefused; break;
      case SetOutcome::kTimedOut: told.result = LevelResult::kNoAnswer; break;
      case SetOutcome::kFailed:
      case SetOutcome::kRequestFailed: told.result = LevelResult::kFailed; break;
    }
    // Later entries stay kNotSent.
    if (outcome == SetOutcome::kRequestFailed) break;
  }
  return result;
}

int set_tx_levels() {
  int result = 0;
  const int count = count_aps();
  ap_entry* ap = ap_list.get();
  for (int i = 0; i < count && ap != nullptr; ++i, ap = ap->next.get()) {
    // Its radios are left as they are; it is still read back afterwards.
    if (ap->monitoronly) continue;
    netsnmp_session* session = open_ap_session(ap);
    // A missing session ends the whole walk, so access points after it get no SETs.
    if (session == nullptr) break;
    LevelOutcome outcomes[kTxPowerObjectCount];
    // A zero return does not clear a code set by an earlier access point.
    if (int code = apply_tx_levels(ap, session, outcomes); code != 0) result = code;
    close_ap_session(session);
  }
  return result;
}

const char* level_result_name(LevelResult result) {
  switch (result) {
    case LevelResult::kApplied: return "applied";
    case LevelResult::kFallback: return "fallback";
    case LevelResult::kRefused: return "refused";
    case LevelResult::kNoAnswer: return "no answer";
    case LevelResult::kFailed: return "failed";
    case LevelResult::kNotSent: return "not sent";
  }
  // Reached only for a value outside the enumerators.
  return "failed";
}
