/*
 * Turns cells of the client tables into node_list entries. A column 1 cell appends an entry built
 * from its index and data rate. Any other cell moves the cursor one entry on and, for a stored
 * column, writes one field through a table of member pointers. So column 1 must be walked before
 * the others, whose cells then meet the entries row by row. The same table tells the walk which
 * columns are stored and which one comes next.
 */
#include "agent/snmp/client_cells.h"

#include "agent/memory.h"
#include "agent/records.h"
#include "agent/snmp/pdu.h"
#include "core/values.h"

namespace {

// The statistics columns stored besides column 1 and their fields.
struct ColumnField {
  oid column;
  // The node_entry member that a cell of this column is assigned to, through ->*.
  int32_t node_entry::*field;
};
constexpr ColumnField kColumnFields[] = {
    {2, &node_entry::clientuptime}, {3, &node_entry::rssi},     {4, &node_entry::snr},
    {10, &node_entry::dups},        {11, &node_entry::retries}, {12, &node_entry::fails},
};

}  // namespace

bool is_stored_column(oid column) {
  if (column == 1) return true;
  for (const ColumnField& stored : kColumnFields) {
    if (stored.column == column) return true;
  }
  return false;
}

oid next_stored_column(oid column) {
  // kColumnFields lists the columns in ascending order.
  for (const ColumnField& stored : kColumnFields) {
    // Column 1 is not in the table, so it is never returned: next_stored_column(4) gives 10,
    // next_stored_column(12) gives 0.
    if (stored.column > column) return stored.column;
  }
  return 0;
}

client_index decode_client_index(const oid* name, size_t length) {
  client_index index;
  if (length > kInterfaceAt) index.apinterface = static_cast<int32_t>(name[kInterfaceAt]);

  unsigned char mac[kMacOctets] = {0, 0, 0, 0, 0, 0};
  if (length >= kShortestCell) {
    // The SSID runs up to the MAC whatever its length prefix claims, so a
    // wrong prefix can never carry the read past the identifier.
    size_t mac_at = length - kMacOctets;
    // With length 30, mac_at is 24, so the SSID comes from positions 16 to 23, at most 8
    // characters.
    for (size_t i = kSsidAt; i < mac_at; ++i) {
      // Only the low byte counts: a sub-identifier of 0x141 gives 'A'.
      char c = static_cast<char>(name[i] & 0xFF);
      if (c == '\0') break;
      index.ssid += c;
    }
    for (size_t i = 0; i < kMacOctets; ++i) {
      mac[i] = static_cast<unsigned char>(name[mac_at + i] & 0xFF);
    }
  }
  index.clientmacaddress = mac_text(mac, kMacOctets);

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
      // Masked to the low 32 bits, then read as signed: 0xFFFFFFFF gives -1.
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
      node_list->reporteddatarate = client_value(var);
      // Halved by integer division: a reported 108 gives 54, a reported 11 gives 5.
      node_list->datarate = *node_list->reporteddatarate / 2;
    });
    return;
  }
  // Without an entry appended from column 1, there is nothing for the cursor to reach.
  if (node_list == nullptr) return;
  advance_node_cursor();
  for (const ColumnField& stored : kColumnFields) {
    if (stored.column == column) node_list->*stored.field = client_value(var);
  }
}
