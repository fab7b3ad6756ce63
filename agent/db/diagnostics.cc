#include "agent/db/diagnostics.h"

#include <sqlext.h>

#include <cstdio>

void print_odbc_diagnostics(const char* caption, SQLHANDLE handle, SQLSMALLINT handle_type) {
  std::fprintf(stderr, "\nThe driver reported the following diagnostics while running %s\n\n",
               caption);
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[256] = {0};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(handle_type, handle, record, state, &native, message,
                                 sizeof message, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    std::fprintf(stdout, "%s\n%s:%ld:%ld:%s\n\n", caption, reinterpret_cast<char*>(state),
                 static_cast<long>(record), static_cast<long>(native),
                 reinterpret_cast<char*>(message));
    // A message cut to the buffer ends the listing.
    if (rc == SQL_SUCCESS_WITH_INFO) break;
  }
  std::fflush(stdout);
}
