// What the agent learned over SNMP, into the database.
#ifndef QUORVANE_AGENT_DB_PERSISTENCE_H_
#define QUORVANE_AGENT_DB_PERSISTENCE_H_

#include <cstdint>
#include <string>

#include "agent/records.h"

// Both writers record into the cycle instead while one is recorded (see
// spool.h), and are the ones that write it back later.

// Writes the record's polled state into its accesspoints row (matched by
// apmacaddress) and sets the row's timeouts counter back to 0.
void update_ap_entries(const ap_entry* ap);

// Stores count clients of node_list, starting at the cursor: each one is
// inserted into clients when new, updated when known, logged when it has two
// or more rows; and each adds one signals row whatever happened to its
// clients row. Every row written carries the given timestamp (the time of
// the reading). A known client whose details were not read this cycle keeps
// its stored name and address.
//
// Two statements per client, each prepared once with its markers bound
// once: one decides and writes the clients row as the rows stand (no count
// is read before it; only a write that changed nothing asks how many rows
// the client has, to log the ones with two or more), the other appends the
// reading. The values go as parameters, so texts of any length are stored
// whole. All of the statements run in one transaction: a statement that
// fails is reported under its caption and undone alone, and the others take
// effect.
void update_node_db_entry(const std::string& apmacaddress, int32_t count, int32_t timestamp);

#endif  // QUORVANE_AGENT_DB_PERSISTENCE_H_
