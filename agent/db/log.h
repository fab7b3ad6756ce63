// The database log: rows of the logs table through which the SNMP code
// reports failed exchanges. This interface carries no database types, so
// that its users need nothing of ODBC.
#ifndef QUORVANE_AGENT_DB_LOG_H_
#define QUORVANE_AGENT_DB_LOG_H_

#include <initializer_list>
#include <string_view>

// Inserts one logs row with the current time and the text (up to its first
// zero byte). A failed write prints the driver's diagnostics and is lost.
void write_log_db_entry(std::string_view text);

// Joins the pieces in order with nothing between them (each up to its first
// zero byte) and logs the result; no pieces, no row.
void log_to_db(std::initializer_list<std::string_view> pieces);

#endif  // QUORVANE_AGENT_DB_LOG_H_
