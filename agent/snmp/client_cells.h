// Internal to the client table code and its tests: the layout of a cell
// identifier of the client tables and the decoding of one cell.
//
// A cell of the statistics table (".1.3.6.1.4.1.9.9.273.1.3.1") or of the
// details table (".1.3.6.1.4.1.9.9.273.1.2.1") is named
//   root . 1 . column . interface . n . ssid(n) . mac(6)
// Identifiers come from the network: every field is read only within the
// identifier's length.
#ifndef QUORVANE_AGENT_SNMP_CLIENT_CELLS_H_
#define QUORVANE_AGENT_SNMP_CLIENT_CELLS_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Zero-based indexes into a cell identifier of either table.
inline constexpr size_t kColumnAt = 13;     // position 14
inline constexpr size_t kInterfaceAt = 14;  // position 15
inline constexpr size_t kSsidAt = 16;       // position 17
inline constexpr size_t kMacOctets = 6;
// Root, entry, column, interface, SSID length and MAC: the shortest cell.
inline constexpr size_t kShortestCell = 16 + kMacOctets;

// What a column 1 cell's identifier yields.
struct client_index {
  int32_t apinterface = 0;
  std::string ssid;
  std::string clientmacaddress;
  std::string oid_suffix;
};
// An identifier with the whole layout (at least 22 sub-identifiers) gives
// the interface at position 15, the SSID from position 17 to the seventh
// from the end (the low byte of each sub-identifier, ending at a zero byte)
// and the MAC from the last six (their low bytes). A shorter identifier
// cannot hold a MAC: it gives the interface if position 15 exists, an empty
// SSID and 00:00:00:00:00:00. oid_suffix is every sub-identifier from
// position 15 on, each as '.' and its unsigned decimal value.
client_index decode_client_index(const oid* name, size_t length);

// Every value of the table is read as a signed 32-bit number: numeric types
// give their low 32 bits, any other type (whose octets are no number) 0.
int32_t client_value(const netsnmp_variable_list* var);

// Whether store_client_varbind keeps anything of a cell of this column: 1
// and the columns of the fields below. The walk asks for no other.
bool is_stored_column(oid column);
// The first stored column after `column`, or 0 when none follows.
oid next_stored_column(oid column);

// Stores one in-table cell into node_list: column 1 appends an entry (its
// index gives interface, SSID, MAC and oid_suffix; its value halved gives
// datarate); any other column moves the cursor one entry forward and columns
// 2, 3, 4, 10, 11 and 12 store clientuptime, rssi, snr, dups, retries and
// fails. A cell of another column than 1 is ignored while node_list is
// empty, and so is an identifier too short to carry a column.
void store_client_varbind(const netsnmp_variable_list* var);

#endif  // QUORVANE_AGENT_SNMP_CLIENT_CELLS_H_
