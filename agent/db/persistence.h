// What the agent learned over SNMP, into the database.
#ifndef QUORVANE_AGENT_DB_PERSISTENCE_H_
#define QUORVANE_AGENT_DB_PERSISTENCE_H_

#include <cstdint>
#include <string>

#include "agent/records.h"

// Writes the record's polled state into its accesspoints row (matched by
// apmacaddress) and sets the row's timeouts counter back to 0.
void update_ap_entries(const ap_entry* ap);

// Stores count clients of node_list, starting at the cursor: each one is
// inserted into clients when new, updated when known, logged when it has two
// or more rows; and each adds one signals row whatever happened to its
// clients row. A client whose count cannot be read gets no clients statement,
// since guessing could duplicate or overwrite a row; a known client whose
// details were not read this cycle keeps its stored name and address.
//
// The values go as parameters, so texts of any length are stored whole. All
// of the statements run in one transaction: a statement that fails is
// reported under its caption and undone alone, and the others take effect.
void update_node_db_entry(const std::string& apmacaddress, int32_t count);

#endif  // QUORVANE_AGENT_DB_PERSISTENCE_H_
