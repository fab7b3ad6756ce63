#include "agent/snmp/status.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "agent/db/log.h"
#include "agent/memory.h"
#include "agent/snmp/pdu.h"
#include "agent/snmp/session.h"

namespace {

enum class Rule { kLevel, kMac, kFirmware, kModel, kUptime };

struct StatusObject {
  const char* text;
  u_char type;
  Rule rule;
  int16_t ap_entry::*level;      // for kLevel
  std::string ap_entry::*field;  // for the text rules
};

// In request order. The transmit-power objects are the ones set_tx_levels
// writes, so a set-mode run reads back what the access point applied.
const StatusObject kObjects[] = {
    {".1.3.6.1.4.1.9.9.272.1.1.2.14.1.10.1", ASN_INTEGER, Rule::kLevel,
     &ap_entry::radio1ofdmtxlevel, nullptr},
    {".1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.1", ASN_INTEGER, Rule::kLevel,
     &ap_entry::radio1clienttxlevel, nullptr},
    {".1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.2", ASN_INTEGER, Rule::kLevel,
     &ap_entry::radio2clienttxlevel, nullptr},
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
    {".1.2.840.10036.4.3.1.10.1", ASN_INTEGER, Rule::kLevel, &ap_entry::radio1ccktxlevel, nullptr},
    {".1.2.840.10036.4.3.1.10.2", ASN_INTEGER, Rule::kLevel, &ap_entry::radio2txlevel, nullptr},
    {".1.3.6.1.2.1.1.3.0", ASN_TIMETICKS, Rule::kUptime, nullptr, &ap_entry::apuptime},
};
constexpr size_t kObjectCount = sizeof kObjects / sizeof kObjects[0];

// The text of an octet value, up to its first zero octet.
std::string octets_until_zero(const u_char* octets, size_t length) {
  if (octets == nullptr) return std::string();
  const void* zero = std::memchr(octets, 0, length);
  if (zero != nullptr) length = static_cast<const u_char*>(zero) - octets;
  return std::string(reinterpret_cast<const char*>(octets), length);
}

bool is_word_break(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Decodes one answered variable into its field, if it is one of ours.
void store_status_variable(ap_entry* ap, const netsnmp_variable_list* var,
                           const ObjectId (&ids)[kObjectCount]) {
  for (size_t i = 0; i < kObjectCount; ++i) {
    const StatusObject& object = kObjects[i];
    if (var->type != object.type) continue;
    if (netsnmp_oid_equals(var->name, var->name_length, ids[i].ids, ids[i].length) != 0) continue;
    switch (object.rule) {
      case Rule::kLevel:
        if (var->val.integer != nullptr) ap->*object.level = low_16_bits(*var->val.integer);
        return;
      case Rule::kUptime:
        if (var->val.integer != nullptr) {
          std::string text = uptime_text(static_cast<uint32_t>(*var->val.integer));
          or_exit_out_of_memory(kOutOfMemoryUptime, [&] { ap->*object.field = text; });
        }
        return;
      case Rule::kMac:
      case Rule::kFirmware:
      case Rule::kModel:
        or_exit_out_of_memory(kOutOfMemoryStatusText, [&] {
          const u_char* octets = var->val.string;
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

int16_t low_16_bits(long value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned long>(value) & 0xFFFFu));
}

std::string mac_text(const u_char* octets, size_t length) {
  unsigned byte[6] = {0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < 6 && i < length && octets != nullptr; ++i) byte[i] = octets[i];
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", byte[0], byte[1], byte[2],
                byte[3], byte[4], byte[5]);
  return text;
}

std::string firmware_text(const u_char* octets, size_t length) {
  // Cisco image strings look like "CW_VERSION$12.4(25d)JA1$": an 11-octet
  // tag in front and a closing '$'.
  if (length <= 12) return std::string();
  return octets_until_zero(octets + 11, length - 12);
}

std::string fifth_word(const u_char* octets, size_t length) {
  std::string text = octets_until_zero(octets, length);
  size_t pos = 0;
  for (int word = 1;; ++word) {
    while (pos < text.size() && is_word_break(text[pos])) ++pos;
    if (pos == text.size()) return std::string();
    size_t end = pos;
    while (end < text.size() && !is_word_break(text[end])) ++end;
    if (word == 5) return text.substr(pos, end - pos);
    pos = end;
  }
}

std::string uptime_text(uint32_t hundredths) {
  char text[16];
  std::snprintf(text, sizeof text, "%" PRIu32, hundredths / 100);
  return text;
}

int get_ap_status(ap_entry* ap, netsnmp_session* session) {
  PduPtr request = new_request(SNMP_MSG_GET);
  ObjectId ids[kObjectCount];
  for (size_t i = 0; i < kObjectCount; ++i) {
    if (!parse_object_id(kObjects[i].text, &ids[i])) {
      snmp_perror(kObjects[i].text);
      request.reset();
      close_ap_session(session);
      return 0;
    }
    snmp_add_null_var(request.get(), ids[i].ids, ids[i].length);
  }

  PduPtr response;
  int status = send_request(session, std::move(request), &response);
  if (status == STAT_TIMEOUT) {
    log_to_db({"Timeout: No Response from ", peer_name(session)});
    return 0;
  }
  if (status != STAT_SUCCESS || response->errstat != SNMP_ERR_NOERROR) {
    // "snmpset" is this query's established label in the library's log;
    // whoever reads that log matches on it.
    snmp_sess_perror("snmpset", session);
    log_to_db({"SNMP STAT_ERROR: ", peer_name(session)});
    return 0;
  }

  for (const netsnmp_variable_list* var = response->variables; var != nullptr;
       var = var->next_variable) {
    store_status_variable(ap, var, ids);
  }
  return 1;
}
