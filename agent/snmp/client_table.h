// The client statistics table walk and the client details query.
//
// walk_client_table builds node_list with one node_entry per client from
// the access point's client statistics table (Cisco's 802.11 association
// MIB, ".1.3.6.1.4.1.9.9.273.1.3.1"), whose cells are named
//   root . 1 . column . interface . n . ssid(n) . mac(6)
// get_client_details then fills each entry's name and address from the
// details table of the same index.
//
// Values are matched to clients by position: column 1 creates the entries in
// row order, and the n-th cell of every later column goes to the n-th entry
// (the access point returns the table column by column, each column with the
// same rows). The cursor of node_list carries that position.
#ifndef QUORVANE_AGENT_SNMP_CLIENT_TABLE_H_
#define QUORVANE_AGENT_SNMP_CLIENT_TABLE_H_

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "agent/records.h"

// Every request keeps to the access point's maximum message size (see
// answer_size.h): it asks for no more than an answer within that size
// carries, by the bytes each variable takes (a value at the largest of its
// column so far). An access point that refuses a request as tooBig is asked
// for the same in halves, and one that cuts a GETBULK answer short of what
// would have fitted shows its own maximum; either way its maximum is
// lowered in the record (for this turn and, once stored, the next cycles).

// Walks the table's stored columns (1, 2, 3, 4, 10, 11 and 12) with GETBULK
// (non-repeaters 0, max-repetitions by size) and appends to node_list. The
// walk ends at the first cell outside the table or past its last stored
// column, an exception value, an identifier that does not grow, an answer
// without variables, an error status (tooBig only for a single cell), or a
// failed exchange (timeouts and failures write a logs row; the entries stored
// so far stay). 0 only when the table root does not parse; 1 otherwise.
int walk_client_table(ap_entry* ap, netsnmp_session* session);

// Asks for the name and address of every entry of node_list, starting at the
// cursor, as many clients per GET as an answer within the maximum message
// size holds (names counted at the longest of the last answer). A GET refused
// as tooBig is asked again in halves; one that the access point refuses
// otherwise or leaves unanswered as a whole is asked again one client per
// GET, so every failure is met and reported as it would be for that client
// alone. 1 when every client was answered (or node_list is empty); 0 at the
// first failure, after which no later client is asked. Each entry answered
// has details_read set. An entry's oid_suffix that cannot address a cell
// (more sub-identifiers than an identifier holds) counts as an identifier
// that does not parse: the session is then closed here.
int get_client_details(ap_entry* ap, netsnmp_session* session);

#endif  // QUORVANE_AGENT_SNMP_CLIENT_TABLE_H_
