#include "agent/db/transaction.h"

#include <sql.h>
#include <sqlext.h>

#include "agent/db/connection.h"
#include "agent/db/diagnostics.h"
#include "agent/db/sql_text.h"

namespace {

SQLRETURN set_autocommit(SQLULEN mode) {
  return SQLSetConnectAttr(db_conn, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), 0);
}

}  // namespace

Transaction::Transaction(const char* operation) : operation_(operation) {
  started_ = SQL_SUCCEEDED(set_autocommit(SQL_AUTOCOMMIT_OFF));
  if (!started_) {
    print_odbc_diagnostics(format("Error starting transaction (%s).", operation_).c_str(), db_conn,
                           SQL_HANDLE_DBC);
  }
}

Transaction::~Transaction() {
  if (!started_) return;
  if (SQLEndTran(SQL_HANDLE_DBC, db_conn, SQL_COMMIT) != SQL_SUCCESS) {
    print_odbc_diagnostics(format("Error committing transaction (%s).", operation_).c_str(),
                           db_conn, SQL_HANDLE_DBC);
    SQLEndTran(SQL_HANDLE_DBC, db_conn, SQL_ROLLBACK);
  }
  set_autocommit(SQL_AUTOCOMMIT_ON);
}
