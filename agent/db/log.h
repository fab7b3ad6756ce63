// The database log: rows of the logs table through which the SNMP code
// reports failed exchanges. This interface carries no database types, so
// that its users need nothing of ODBC.
#ifndef QUORVANE_AGENT_DB_LOG_H_
#define QUORVANE_AGENT_DB_LOG_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Inserts one logs row with the current time and the text (up to its first
// zero byte). A failed write prints the driver's diagnostics and is lost.
// While a cycle is recorded (see spool.h), the row is recorded instead.
void write_log_db_entry(std::string_view text);

// Joins the pieces in order with nothing between them (each up to its first
// zero byte) and logs the result; no pieces, no row.
void log_to_db(std::initializer_list<std::string_view> pieces);

// A process that polls an access point without a database connection (see
// collector.h) keeps its log texts here, in order, for its parent to write:
// while it is set, write_log_db_entry appends to it instead of writing.
void divert_log_rows(std::vector<std::string>* texts);

#endif  // QUORVANE_AGENT_DB_LOG_H_
