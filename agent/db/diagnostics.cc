#include "agent/db/diagnostics.h"

#include <cstdio>

#include "core/odbc.h"

void print_odbc_diagnostics(const char* caption, SQLHANDLE handle, SQLSMALLINT handle_type) {
  std::fprintf(stderr, "\nThe driver reported the following diagnostics while running %s\n\n",
               caption);
  // Messages are read as the driver reports them into 256 bytes.
  long number = 0;
  for (const OdbcDiagnostic& record : odbc_diagnostics(handle_type, handle, 256)) {
    std::fprintf(stdout, "%s\n%s:%ld:%ld:%s\n\n", caption, record.state.c_str(), ++number,
                 record.native, record.message.c_str());
    // A message cut to the buffer ends the listing.
    if (record.cut) break;
  }
  std::fflush(stdout);
}
