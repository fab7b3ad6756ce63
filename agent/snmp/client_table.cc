#include "agent/snmp/client_table.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <iterator>
#include <vector>

#include "agent/db/log.h"
#include "agent/memory.h"
#include "agent/snmp/client_cells.h"
#include "agent/snmp/pdu.h"
#include "agent/snmp/session.h"
#include "core/values.h"

namespace {

constexpr char kClientTableRoot[] = ".1.3.6.1.4.1.9.9.273.1.3.1";
// The details columns, name then address, asked in this order.
constexpr const char* kDetailsColumns[] = {".1.3.6.1.4.1.9.9.273.1.2.1.1.13",
                                           ".1.3.6.1.4.1.9.9.273.1.2.1.1.16"};
constexpr oid kNameColumn = 13;
constexpr oid kAddressColumn = 16;

// Cells per GETBULK answer. The walk reads every cell of the table whatever
// the count; 30 cells of a client row (about 45 bytes each) keep an answer
// within one Ethernet frame while needing a third of the requests of 10.
constexpr long kMaxRepetitions = 30;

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

// How many clients' details one GET asks for. The access point answers each
// variable on its own, so a batch answers exactly as its clients would one
// by one; 16 clients (32 variables) keep an answer with names of ordinary
// length within one Ethernet frame.
constexpr size_t kDetailsPerRequest = 16;

// How a details request ended.
enum class DetailsOutcome {
  kAnswered,       // every client asked has its details
  kStopped,        // a failure was reported: no later client is asked
  kRetryOneByOne,  // a batch was refused as a whole: ask its clients singly
};

// Stores one answered variable of a client. False after writing the type
// error row: a client that left since the walk answers noSuchInstance.
bool store_details_variable(const netsnmp_variable_list* var, node_entry* client) {
  if (var->type != ASN_OCTET_STR) {
    log_to_db(
        {"SNMP data type is incorrect for \"", object_id_text(var->name, var->name_length), "\"."});
    return false;
  }
  if (var->name_length <= kColumnAt) return true;
  const u_char* octets = var->val.string;
  size_t length = octets != nullptr ? var->val_len : 0;
  if (var->name[kColumnAt] == kNameColumn) {
    or_exit_out_of_memory(kOutOfMemoryClientDetails,
                          [&] { client->clientname = octets_until_zero(octets, length); });
  } else if (var->name[kColumnAt] == kAddressColumn) {
    or_exit_out_of_memory(kOutOfMemoryClientDetails,
                          [&] { client->clientipaddress = address_text(octets, length); });
  }
  return true;
}

size_t count_variables(const netsnmp_pdu* pdu) {
  size_t n = 0;
  for (const netsnmp_variable_list* var = pdu->variables; var != nullptr; var = var->next_variable)
    ++n;
  return n;
}

// Asks for the details of the clients [first, last) in one GET, two
// variables per client in request order. A single client is handled as the
// query always handled one: its variables are stored by their column
// whatever their number, and any failure is reported and stops the query.
// A batch that the access point refuses as a whole (no answer, a failed
// exchange, an error status, or an answer that does not carry exactly the
// variables asked) reports nothing and is asked again one by one, so that
// every failure is met, and reported, as it would be alone.
//
// A variable is the column's identifier followed by the client's row index,
// whatever its length: the index came from a cell of the statistics table,
// whose identifiers are as long as the details table's, so it always fits.
// Only a suffix that does not parse (no cell of the walk gives one) fails.
DetailsOutcome ask_details(node_entry* const* first, node_entry* const* last,
                           netsnmp_session* session) {
  const size_t clients = static_cast<size_t>(last - first);
  assert(clients >= 1 && clients <= kDetailsPerRequest);
  PduPtr request = new_request(SNMP_MSG_GET);
  for (node_entry* const* client = first; client != last; ++client) {
    for (const char* column : kDetailsColumns) {
      std::string text = std::string(column) + (*client)->oid_suffix;
      ObjectId id;
      if (!parse_object_id(text.c_str(), &id)) {
        snmp_perror(text.c_str());
        close_ap_session(session);
        return DetailsOutcome::kStopped;
      }
      snmp_add_null_var(request.get(), id.ids, id.length);
    }
  }

  PduPtr response;
  if (clients > 1) {
    // No answer at all is a refusal as well: an answer too large for one
    // datagram (long names) may be dropped rather than refused with tooBig.
    // Asked singly, an access point that stopped answering is met, and
    // reported, at its first client.
    if (send_request(session, std::move(request), &response) != STAT_SUCCESS ||
        response->errstat != SNMP_ERR_NOERROR ||
        count_variables(response.get()) != clients * std::size(kDetailsColumns)) {
      return DetailsOutcome::kRetryOneByOne;
    }
  } else {
    // A timeout is reported by the exchange; an access point that stopped
    // answering would cost every later request the full wait as well.
    Exchange outcome = exchange(session, std::move(request), &response);
    if (outcome == Exchange::kTimedOut) return DetailsOutcome::kStopped;
    if (outcome == Exchange::kFailed || response->errstat != SNMP_ERR_NOERROR) {
      snmp_sess_perror("snmpget", session);
      std::fputs("SNMP STAT_ERROR\n", stderr);
      return DetailsOutcome::kStopped;
    }
  }

  // The answer's variables stand in request order: the i-th belongs to the
  // (i / 2)-th client of the batch.
  size_t position = 0;
  for (const netsnmp_variable_list* var = response->variables; var != nullptr;
       var = var->next_variable, ++position) {
    node_entry* client = clients == 1 ? *first : first[position / std::size(kDetailsColumns)];
    if (!store_details_variable(var, client)) return DetailsOutcome::kStopped;
    // A client's details count as read once all of its variables were.
    if (clients > 1 && position % std::size(kDetailsColumns) == 1) client->details_read = true;
  }
  if (clients == 1) (*first)->details_read = true;
  return DetailsOutcome::kAnswered;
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
  // In asking order: from the cursor on, following the ring.
  std::vector<node_entry*> clients;
  or_exit_out_of_memory(kOutOfMemoryClientDetails, [&] {
    node_entry* client = node_list;
    for (int32_t i = 0; i < node_count && client != nullptr; ++i, client = client->next)
      clients.push_back(client);
  });
  node_entry* const* end = clients.data() + clients.size();
  for (node_entry* const* first = clients.data(); first != end;) {
    node_entry* const* last = first + std::min<size_t>(kDetailsPerRequest, end - first);
    switch (ask_details(first, last, session)) {
      case DetailsOutcome::kAnswered: break;
      case DetailsOutcome::kStopped: return 0;
      case DetailsOutcome::kRetryOneByOne:
        for (node_entry* const* client = first; client != last; ++client) {
          if (ask_details(client, client + 1, session) != DetailsOutcome::kAnswered) return 0;
        }
        break;
    }
    first = last;
  }
  return 1;
}
