#include "agent/db/diagnostics.h"

#include <cstdio>
#include <cstring>

#include "core/odbc.h"

namespace {

bool lost = false;

// Firebird's status codes for a connection that cannot be used again,
// whatever SQLSTATE the client library maps them to.
bool connection_gone(const char* state, long native) {
  static const long kGone[] = {
      335544528,  // shutdown: the database was shut down
      335544648,  // conn_lost
      335544721,  // network_error
      335544726,  // net_read_err
      335544727,  // net_write_err
      335544741,  // lost_db_connection
      335544856,  // att_shutdown: the attachment was ended
  };
  if (std::strncmp(state, "08", 2) == 0) return true;
  for (long code : kGone) {
    if (native == code) return true;
  }
  return false;
}

}  // namespace

void print_odbc_diagnostics(const char* caption, SQLHANDLE handle, SQLSMALLINT handle_type) {
  if (lost) return;
  std::fprintf(stderr, "\nThe driver reported the following diagnostics while running %s\n\n",
               caption);
  // Messages are read as the driver reports them into 256 bytes.
  long number = 0;
  for (const OdbcDiagnostic& record : odbc_diagnostics(handle_type, handle, 256)) {
    std::fprintf(stdout, "%s\n%s:%ld:%ld:%s\n\n", caption, record.state.c_str(), ++number,
                 record.native, record.message.c_str());
    // A failed connect has no connection to lose; its diagnostics say why.
    if (handle_type != SQL_HANDLE_DBC || std::strcmp(caption, "SQLDriverConnect") != 0) {
      lost = lost || connection_gone(record.state.c_str(), record.native);
    }
    // A message cut to the buffer ends the listing.
    if (record.cut) break;
  }
  std::fflush(stdout);
  if (lost) {
    std::fprintf(stderr,
                 "The database connection is lost: this run's remaining database steps are "
                 "skipped.\n");
  }
}

bool database_lost() { return lost; }

void forget_lost_database() { lost = false; }
