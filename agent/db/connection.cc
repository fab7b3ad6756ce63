/*
 * Opens and closes the process's ODBC connection from the agent's settings; a reporting and a
 * quiet variant share one connect path. connect_handles clears the lost-database flag, builds the
 * connection string, allocates the environment with ODBC 3 behaviour and then the connection, and
 * connects without prompting. The callers judge the return code; disconnect frees the connection
 * before the environment it belongs to.
 */
#include "agent/db/connection.h"

#include "agent/db/diagnostics.h"
#include "agent/phase_trace.h"
#include "agent/settings.h"
#include "core/values.h"

SQLHENV db_env = SQL_NULL_HENV;
SQLHDBC db_conn = SQL_NULL_HDBC;

connection_settings load_connection_settings() {
  return connection_settings{setting_text(kDbDriver), setting_text(kDbName), setting_text(kDbUser),
                             setting_text(kDbPassword)};
}

namespace {

SQLRETURN connect_handles(SQLHENV* env, SQLHDBC* conn) {
  forget_lost_database();
  connection_settings settings = load_connection_settings();
  std::string connection = build_connection_string(settings);
  // The password copy is wiped as soon as the connection string holds it, and the string itself
  // right after the connect.
  wipe(settings.password);
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env);
  SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, *env, conn);
  SQLRETURN rc = SQLDriverConnect(*conn, nullptr, reinterpret_cast<SQLCHAR*>(connection.data()),
                                  SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  wipe(connection);
  return rc;
}

}  // namespace

int odbc_connect(SQLHENV* env, SQLHDBC* conn) {
  PhaseTimer timer("attach");
  SQLRETURN rc = connect_handles(env, conn);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return 1;
  print_odbc_diagnostics("SQLDriverConnect", *conn, SQL_HANDLE_DBC);
  return 0;
}

int odbc_connect_quietly(SQLHENV* env, SQLHDBC* conn) {
  SQLRETURN rc = connect_handles(env, conn);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return 1;
  // Only the quiet variant frees the handles on failure and nulls them, so the caller's handles
  // read as unallocated.
  SQLFreeHandle(SQL_HANDLE_DBC, *conn);
  SQLFreeHandle(SQL_HANDLE_ENV, *env);
  *conn = SQL_NULL_HDBC;
  *env = SQL_NULL_HENV;
  return 0;
}

void odbc_disconnect(SQLHENV env, SQLHDBC conn) {
  PhaseTimer timer("detach");
  SQLDisconnect(conn);
  SQLFreeHandle(SQL_HANDLE_DBC, conn);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}
