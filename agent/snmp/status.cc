/*
 * Reads an access point's status in one GET: transmit levels, channels, firmware, model, three MAC
 * addresses and uptime. Each row of kObjects pairs an identifier and expected type with a decoding
 * rule and the ap_entry field it fills. get_ap_status parses every identifier into ids in kObjects
 * order, so store_status_variable can match an answered variable back to its row by index. Fields
 * are written only after an answered, unrefused exchange, and a parse failure closes the session.
 */
#include "agent/snmp/status.h"

#include "agent/db/log.h"
#include "agent/memory.h"
#include "agent/snmp/pdu.h"
#include "agent/snmp/session.h"
#include "agent/snmp/status_decoding.h"
#include "agent/snmp/tx_power_objects.h"
#include "core/values.h"

namespace {

enum class Rule { kLevel, kMac, kFirmware, kModel, kUptime };

struct StatusObject {
  const char* text;
  u_char type;
  Rule rule;
  // Each row sets just one of these member pointers: level for kLevel, field for the text rules;
  // the other stays null.
  int16_t ap_entry::*level;      // for kLevel
  std::string ap_entry::*field;  // for the text rules
};

// A transmit-power object read back as it is set.
constexpr StatusObject level_object(const TxPowerObject& object) {
  return {object.text, ASN_INTEGER, Rule::kLevel, object.level, nullptr};
}

// In request order.
const StatusObject kObjects[] = {
    level_object(kRadio1OfdmTx),
    level_object(kRadio1ClientTx),
    level_object(kRadio2ClientTx),
    {".1.3.6.1.4.1.9.9.272.1.1.2.5.1.3.1", ASN_INTEGER, Rule::kLevel, &ap_entry::radio1channel,
     nullptr},
    {".1.3.6.1.4.1.9.9.272.1.1.2.5.1.3.2", ASN_INTEGER, Rule::kLevel, &ap_entry::radio2channel,
     nullptr},
    {".1.3.6.1.4.1.9.9.25.1.1.1.2.5", ASN_OCTET_STR, Rule::kFirmware, nullptr,
     &ap_entry::firmwareversion},
    {".1.3.6.1.2.1.47.1.2.1.1.2.1", ASN_OCTET_STR, Rule::kModel, nullptr, &ap_entry::model},
    {".1.3.6.1.2.1.2.2.1.6.1", ASN_OCTET_STR, Rule::kMac, nullptr, &ap_entry::radio1macaddr},
    {".1.3.6.1.2.1.2.2.1.6.2", ASN_OCTET_STR, Rule::kMac, nullptr, &ap_entry::radio2macaddr},
    {".1.3.6.1.2.1.2.2.1.6.3", ASN_OCTET_STR, Rule::kMac, nullptr, &ap_entry::apmacaddress},
    level_object(kRadio1CckTx),
    level_object(kRadio2Tx),
    {".1.3.6.1.2.1.1.3.0", ASN_TIMETICKS, Rule::kUptime, nullptr, &ap_entry::apuptime},
};
constexpr size_t kObjectCount = sizeof kObjects / sizeof kObjects[0];

// Decodes one answered variable into its field, if it is one of ours.
void store_status_variable(ap_entry* ap, const netsnmp_variable_list* var,
                           const ObjectId (&ids)[kObjectCount]) {
  for (size_t i = 0; i < kObjectCount; ++i) {
    const StatusObject& object = kObjects[i];
    // A variable must match both type and identifier, so an exception value such as noSuchObject
    // has another type and leaves its field unchanged.
    if (var->type != object.type) continue;
    if (netsnmp_oid_equals(var->name, var->name_length, ids[i].ids, ids[i].length) != 0) continue;
    switch (object.rule) {
      case Rule::kLevel:
        // A null integer pointer leaves the field as it was; each match returns at once, since no
        // two rows share an identifier.
        if (var->val.integer != nullptr) ap->*object.level = low_16_bits(*var->val.integer);
        return;
      case Rule::kUptime:
        if (var->val.integer != nullptr) {
          // TimeTicks are unsigned 32-bit hundredths of a second, hence the cast before
          // formatting.
          std::string text = uptime_text(static_cast<uint32_t>(*var->val.integer));
          or_exit_out_of_memory(kOutOfMemoryUptime, [&] { ap->*object.field = text; });
        }
        return;
      case Rule::kMac:
      case Rule::kFirmware:
      case Rule::kModel:
        or_exit_out_of_memory(kOutOfMemoryStatusText, [&] {
          const u_char* octets = var->val.string;
          // A null octet pointer is decoded as an empty value rather than read at val_len.
          size_t length = octets != nullptr ? var->val_len : 0;
          ap->*object.field = object.rule == Rule::kMac        ? mac_text(octets, length)
                              : object.rule == Rule::kFirmware ? firmware_text(octets, length)
                                                               : fifth_word(octets, length);
        });
        return;
    }
  }
}

}  // namespace

int get_ap_status(ap_entry* ap, netsnmp_session* session) {
  PduPtr request = new_request(SNMP_MSG_GET);
  ObjectId ids[kObjectCount];
  for (size_t i = 0; i < kObjectCount; ++i) {
    if (!parse_object_id(kObjects[i].text, &ids[i])) {
      snmp_perror(kObjects[i].text);
      // The request is freed and the session closed here, so after a 0 from a parse failure the
      // caller must not use the session.
      request.reset();
      close_ap_session(session);
      return 0;
    }
    snmp_add_null_var(request.get(), ids[i].ids, ids[i].length);
  }

  PduPtr response;
  SnmpExchangeFacts facts;
  Exchange outcome = exchange(session, std::move(request), &response, &facts);
  // This query decides whether the access point counts as answering, so its
  // failure also says why, where the console's card on it reads it.
  if (outcome == Exchange::kTimedOut) {
    log_failure_reason(session, facts);
    return 0;
  }
  // A refused answer is handled like a library failure, so none of its variables is stored.
  if (outcome == Exchange::kFailed || response->errstat != SNMP_ERR_NOERROR) {
    // "snmpset" is this query's established label in the library's log;
    // whoever reads that log matches on it.
    snmp_sess_perror("snmpset", session);
    log_to_db({"SNMP STAT_ERROR: ", peer_name(session)});
    log_failure_reason(session, facts);
    return 0;
  }

  // Variables that match no row are skipped, and an object absent from the answer leaves its field
  // unchanged.
  for (const netsnmp_variable_list* var = response->variables; var != nullptr;
       var = var->next_variable) {
    store_status_variable(ap, var, ids);
  }
  return 1;
}
