#include "agent/snmp/client_table.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "agent/db/log.h"
#include "agent/memory.h"
#include "agent/snmp/pdu.h"
#include "agent/snmp/session.h"

namespace {

constexpr char kClientTableRoot[] = ".1.3.6.1.4.1.9.9.273.1.3.1";
// The details columns, name then address, asked in this order.
constexpr const char* kDetailsColumns[] = {".1.3.6.1.4.1.9.9.273.1.2.1.1.13",
                                           ".1.3.6.1.4.1.9.9.273.1.2.1.1.16"};
constexpr oid kNameColumn = 13;
constexpr oid kAddressColumn = 16;

// Zero-based indexes into a cell identifier of either table.
constexpr size_t kColumnAt = 13;     // position 14
constexpr size_t kInterfaceAt = 14;  // position 15
constexpr size_t kSsidAt = 16;       // position 17
constexpr size_t kMacOctets = 6;
// Root, entry, column, interface, SSID length and MAC: the shortest cell.
constexpr size_t kShortestCell = 16 + kMacOctets;

constexpr long kMaxRepetitions = 10;
// Longest request text of the details query; a longer one cannot be sent
// as it stands and is never cut into some other, valid identifier.
constexpr size_t kMaxRequestText = 199;

// The statistics columns stored besides column 1 and their fields.
struct ColumnField {
  oid column;
  int32_t node_entry::*field;
};
constexpr ColumnField kColumnFields[] = {
    {2, &node_entry::clientuptime}, {3, &node_entry::rssi},     {4, &node_entry::snr},
    {10, &node_entry::dups},        {11, &node_entry::retries}, {12, &node_entry::fails},
};

bool is_exception(u_char type) {
  return type == SNMP_NOSUCHOBJECT || type == SNMP_NOSUCHINSTANCE || type == SNMP_ENDOFMIBVIEW;
}

std::string octets_until_zero(const u_char* octets, size_t length) {
  if (octets == nullptr) return std::string();
  const void* zero = std::memchr(octets, 0, length);
  if (zero != nullptr) length = static_cast<const u_char*>(zero) - octets;
  return std::string(reinterpret_cast<const char*>(octets), length);
}

std::string address_text(const u_char* octets, size_t length) {
  unsigned byte[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && i < length && octets != nullptr; ++i) byte[i] = octets[i];
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", byte[0], byte[1], byte[2], byte[3]);
  return text;
}

// Asks for one client's details. 1 on success; 0 after reporting the
// failure (the session is closed when a request text cannot be used).
int get_one_client_details(node_entry* client, netsnmp_session* session) {
  PduPtr request = new_request(SNMP_MSG_GET);
  for (const char* column : kDetailsColumns) {
    std::string text = std::string(column) + client->oid_suffix;
    ObjectId id;
    if (text.size() > kMaxRequestText || !parse_object_id(text.c_str(), &id)) {
      snmp_perror(text.c_str());
      close_ap_session(session);
      return 0;
    }
    snmp_add_null_var(request.get(), id.ids, id.length);
  }

  PduPtr response;
  int status = send_request(session, std::move(request), &response);
  if (status == STAT_TIMEOUT) {
    log_to_db({"Timeout: No Response from ", peer_name(session)});
    return 0;
  }
  if (status != STAT_SUCCESS || response->errstat != SNMP_ERR_NOERROR) {
    snmp_sess_perror("snmpget", session);
    std::fputs("SNMP STAT_ERROR\n", stderr);
    return 0;
  }

  for (const netsnmp_variable_list* var = response->variables; var != nullptr;
       var = var->next_variable) {
    if (var->type != ASN_OCTET_STR) {
      // A client that left since the walk answers noSuchInstance here.
      log_to_db({"SNMP data type is incorrect for \"", object_id_text(var->name, var->name_length),
                 "\"."});
      return 0;
    }
    if (var->name_length <= kColumnAt) continue;
    const u_char* octets = var->val.string;
    size_t length = octets != nullptr ? var->val_len : 0;
    if (var->name[kColumnAt] == kNameColumn) {
      or_exit_out_of_memory(kOutOfMemoryClientDetails,
                            [&] { client->clientname = octets_until_zero(octets, length); });
    } else if (var->name[kColumnAt] == kAddressColumn) {
      or_exit_out_of_memory(kOutOfMemoryClientDetails,
                            [&] { client->clientipaddress = address_text(octets, length); });
    }
  }
  return 1;
}

}  // namespace

client_index decode_client_index(const oid* name, size_t length) {
  client_index index;
  if (length > kInterfaceAt) index.apinterface = static_cast<int32_t>(name[kInterfaceAt]);

  unsigned mac[kMacOctets] = {0, 0, 0, 0, 0, 0};
  if (length >= kShortestCell) {
    // The SSID runs up to the MAC whatever its length prefix claims, so a
    // wrong prefix can never carry the read past the identifier.
    size_t mac_at = length - kMacOctets;
    for (size_t i = kSsidAt; i < mac_at; ++i) {
      char c = static_cast<char>(name[i] & 0xFF);
      if (c == '\0') break;
      index.ssid += c;
    }
    for (size_t i = 0; i < kMacOctets; ++i) mac[i] = static_cast<unsigned>(name[mac_at + i] & 0xFF);
  }
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  index.clientmacaddress = text;

  // Unsigned, so that the suffix parses back to the very same index.
  if (length > kInterfaceAt)
    index.oid_suffix = object_id_text(name + kInterfaceAt, length - kInterfaceAt);
  return index;
}

int32_t client_value(const netsnmp_variable_list* var) {
  switch (var->type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      if (var->val.integer == nullptr) return 0;
      return static_cast<int32_t>(static_cast<uint32_t>(*var->val.integer & 0xFFFFFFFFul));
    case ASN_COUNTER64:
      if (var->val.counter64 == nullptr) return 0;
      return static_cast<int32_t>(static_cast<uint32_t>(var->val.counter64->low & 0xFFFFFFFFul));
    default: return 0;
  }
}

void store_client_varbind(const netsnmp_variable_list* var) {
  if (var->name_length <= kColumnAt) return;
  const oid column = var->name[kColumnAt];
  if (column == 1) {
    or_exit_out_of_memory(kOutOfMemory, [&] {
      client_index index = decode_client_index(var->name, var->name_length);
      new_node_entry();
      node_list->apinterface = index.apinterface;
      node_list->ssid = std::move(index.ssid);
      node_list->clientmacaddress = std::move(index.clientmacaddress);
      node_list->oid_suffix = std::move(index.oid_suffix);
      node_list->datarate = client_value(var) / 2;
    });
    return;
  }
  if (node_list == nullptr) return;
  advance_node_cursor();
  for (const ColumnField& stored : kColumnFields) {
    if (stored.column == column) node_list->*stored.field = client_value(var);
  }
}

int walk_client_table(netsnmp_session* session) {
  ObjectId root;
  if (!parse_object_id(kClientTableRoot, &root)) {
    snmp_perror(kClientTableRoot);
    return 0;
  }

  ObjectId start = root;
  bool finished = false;
  while (!finished) {
    PduPtr request = new_request(SNMP_MSG_GETBULK);
    request->non_repeaters = 0;
    request->max_repetitions = kMaxRepetitions;
    snmp_add_null_var(request.get(), start.ids, start.length);

    PduPtr response;
    int status = send_request(session, std::move(request), &response);
    if (status == STAT_TIMEOUT) {
      log_to_db({"Timeout: No Response from ", peer_name(session)});
      break;
    }
    if (status != STAT_SUCCESS) {
      log_to_db({"SNMP bulk walk: No Response from ", peer_name(session)});
      break;
    }
    if (response->errstat != SNMP_ERR_NOERROR) {
      if (response->errstat != SNMP_ERR_NOSUCHNAME) {
        log_to_db({"Error in packet.\nReason: ", snmp_errstring(response->errstat)});
      }
      break;
    }
    // Nothing in the answer would move the walk on: asking again would get
    // the same answer for ever.
    if (response->variables == nullptr) break;

    // Every variable is looked at even once the walk is over, so that all
    // in-table cells of the last answer are stored.
    for (const netsnmp_variable_list* var = response->variables; var != nullptr;
         var = var->next_variable) {
      if (var->name_length < root.length ||
          snmp_oid_compare(var->name, root.length, root.ids, root.length) != 0) {
        finished = true;
        continue;
      }
      if (is_exception(var->type)) {
        finished = true;
        continue;
      }
      // An identifier that does not grow would repeat the walk's ground.
      if (snmp_oid_compare(start.ids, start.length, var->name, var->name_length) >= 0) {
        finished = true;
      }
      if (var->next_variable == nullptr) {
        start.length = std::min<size_t>(var->name_length, MAX_OID_LEN);
        std::copy(var->name, var->name + start.length, start.ids);
      }
      store_client_varbind(var);
    }
  }
  return 1;
}

// The clients are those of the access point behind the session; the record
// itself is not needed.
int get_client_details(const ap_entry* /*ap*/, netsnmp_session* session) {
  if (node_count == 0) return 1;
  node_entry* client = node_list;
  for (int32_t i = 0; i < node_count && client != nullptr; ++i, client = client->next) {
    if (get_one_client_details(client, session) == 0) return 0;
  }
  return 1;
}
