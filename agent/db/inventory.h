// The operator's data into the agent (alert thresholds, access point
// inventory) and the agent's identity out (the status row).
#ifndef QUORVANE_AGENT_DB_INVENTORY_H_
#define QUORVANE_AGENT_DB_INVENTORY_H_

#include <cstdint>
#include <string>

#include "agent/records.h"

// The alert thresholds, read once per daemon cycle. Each is the low 16 bits
// of the stored integer, so 65535 reads as -1. Zero until a row is read.
struct agent_configuration {
  char name[255];  // first two columns: fetched, not used
  char description[255];
  int16_t rssithreshold;
  int16_t snrthreshold;
  int16_t windowlength;
  int16_t windowcount;
  int16_t consecutivecount;
};
extern agent_configuration agent_config;

// The largest number of access points the agent serves.
inline constexpr int kMaxAccessPoints = 2;
// Reported in the status row.
inline constexpr int kAgentVersion = 28;

// Reads the first configuration row into agent_config; a table without rows
// leaves it as it was. Stops at a failed allocation or execution.
void odbc_get_config();

// Loads at most kMaxAccessPoints inventory rows (access points joined with
// their desired levels, and each one's maximum message size and monitor-only
// mark where the database holds those columns) into ap_list, each new one at
// the head.
void odbc_get_APs();

// As odbc_get_APs, for the one access point keyed by the MAC; ap_list stays
// empty when the inventory has no such row (or no txlevels row for it).
void odbc_get_AP(const std::string& apmacaddress);

// Writes the agent's version and capacity into every status row.
void odbc_set_status();

// Stores the access point's lowered maximum message size in its
// accesspoints row (matched by apmacaddress), for the next cycles.
void odbc_set_ap_message_size(const ap_entry& ap);

// Adds one to the timeouts counter of the access point at apipaddress.
void odbc_set_ap_timeout(const char* apipaddress);

#endif  // QUORVANE_AGENT_DB_INVENTORY_H_
