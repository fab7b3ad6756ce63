// The driver's diagnostics of a failed database step.
#ifndef QUORVANE_AGENT_DB_DIAGNOSTICS_H_
#define QUORVANE_AGENT_DB_DIAGNOSTICS_H_

#include <sql.h>

// The header line "\nThe driver reported the following diagnostics while
// running <caption>\n\n" on standard error, then every diagnostic record of
// the handle on standard output as "<caption>\n<state>:<n>:<native>:<text>\n\n";
// a message cut to 255 characters ends the listing. Diagnostics are printed
// only, never written to the database.
void print_odbc_diagnostics(const char* caption, SQLHANDLE handle, SQLSMALLINT handle_type);

#endif  // QUORVANE_AGENT_DB_DIAGNOSTICS_H_
