// The driver's diagnostics of a failed database step.
#ifndef QUORVANE_AGENT_DB_DIAGNOSTICS_H_
#define QUORVANE_AGENT_DB_DIAGNOSTICS_H_

#include <sql.h>

// The header line "\nThe driver reported the following diagnostics while
// running <caption>\n\n" on standard error, then every diagnostic record of
// the handle on standard output as "<caption>\n<state>:<n>:<native>:<text>\n\n";
// a message cut to 255 characters ends the listing. Diagnostics are printed
// only, never written to the database.
//
// When a record says the connection is gone (see database_lost), the line
// "The database connection is lost: this run's remaining database steps are
// skipped." follows on standard error, and from then on nothing more is
// printed until a new connection is made.
void print_odbc_diagnostics(const char* caption, SQLHANDLE handle, SQLSMALLINT handle_type);

// Whether a diagnostic since the last connection said the connection is
// gone: SQLSTATE class 08, or Firebird's codes for a lost network link or
// an attachment or database shut down. Every later statement step then
// fails at once without calling the driver, so a database lost mid-cycle
// costs the cycle's remaining writes and one diagnostic, not one per
// statement.
bool database_lost();

// A new connection starts with nothing lost (odbc_connect).
void forget_lost_database();

#endif  // QUORVANE_AGENT_DB_DIAGNOSTICS_H_
