#include "agent/snmp/client_table.h"

#include <algorithm>
#include <cstdio>

#include "agent/db/log.h"
#include "agent/memory.h"
#include "agent/snmp/client_cells.h"
#include "agent/snmp/pdu.h"
#include "agent/snmp/session.h"
#include "agent/values.h"

namespace {

constexpr char kClientTableRoot[] = ".1.3.6.1.4.1.9.9.273.1.3.1";
// The details columns, name then address, asked in this order.
constexpr const char* kDetailsColumns[] = {".1.3.6.1.4.1.9.9.273.1.2.1.1.13",
                                           ".1.3.6.1.4.1.9.9.273.1.2.1.1.16"};
constexpr oid kNameColumn = 13;
constexpr oid kAddressColumn = 16;

constexpr long kMaxRepetitions = 10;
// Longest request text of the details query; a longer one cannot be sent
// as it stands and is never cut into some other, valid identifier.
constexpr size_t kMaxRequestText = 199;

bool is_exception(u_char type) {
  return type == SNMP_NOSUCHOBJECT || type == SNMP_NOSUCHINSTANCE || type == SNMP_ENDOFMIBVIEW;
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
  Exchange outcome = exchange(session, std::move(request), &response);
  if (outcome == Exchange::kTimedOut) return 0;
  if (outcome == Exchange::kFailed || response->errstat != SNMP_ERR_NOERROR) {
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
    Exchange outcome = exchange(session, std::move(request), &response);
    if (outcome == Exchange::kTimedOut) break;
    if (outcome == Exchange::kFailed) {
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
