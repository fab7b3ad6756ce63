/*
 * Groups the writes of one operation into one transaction by turning auto-commit off on db_conn
 * and ending it with a commit or rollback. A process-wide count of open transactions lets only the
 * outermost object touch the connection. Each object ends once, by whichever comes first: commit,
 * rollback or the destructor.
 */
#include "agent/db/transaction.h"

#include <sql.h>
#include <sqlext.h>

#include <cassert>

#include "agent/db/connection.h"
#include "agent/db/diagnostics.h"
#include "agent/db/sql_text.h"

namespace {

// Transactions open in this process; only the outermost one talks to the
// connection.
int open_transactions = 0;

SQLRETURN set_autocommit(SQLULEN mode) {
  return SQLSetConnectAttr(db_conn, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), 0);
}

}  // namespace

Transaction::Transaction(const char* operation) : operation_(operation) {
  // A nested one counts as started without touching the connection, so its commit or rollback only
  // takes its count back.
  if (open_transactions > 0) {
    ++open_transactions;
    nested_ = true;
    started_ = true;
    return;
  }
  started_ = SQL_SUCCEEDED(set_autocommit(SQL_AUTOCOMMIT_OFF));
  if (!started_) {
    print_odbc_diagnostics(format("Error starting transaction (%s).", operation_).c_str(), db_conn,
                           SQL_HANDLE_DBC);
    return;
  }
  // Counted only once the switch succeeded, so a failed start leaves nothing for commit to take
  // back.
  ++open_transactions;
}

Transaction::~Transaction() {
  if (!ended_) commit();
}

bool Transaction::commit() {
  if (ended_) return false;
  ended_ = true;
  if (!started_) return true;
  assert(open_transactions > 0 && "every started transaction is counted");
  --open_transactions;
  if (nested_) return true;
  // Only SQL_SUCCESS counts as committed; any other answer, SQL_SUCCESS_WITH_INFO included, prints
  // the caption and rolls back.
  bool committed = SQLEndTran(SQL_HANDLE_DBC, db_conn, SQL_COMMIT) == SQL_SUCCESS;
  if (!committed) {
    print_odbc_diagnostics(format("Error committing transaction (%s).", operation_).c_str(),
                           db_conn, SQL_HANDLE_DBC);
    SQLEndTran(SQL_HANDLE_DBC, db_conn, SQL_ROLLBACK);
  }
  set_autocommit(SQL_AUTOCOMMIT_ON);
  return committed;
}

void Transaction::rollback() {
  if (ended_) return;
  ended_ = true;
  if (!started_) return;
  --open_transactions;
  // A nested transaction cannot undo its part alone; the outer one is told
  // by its caller, who sees the failure.
  if (nested_) return;
  SQLEndTran(SQL_HANDLE_DBC, db_conn, SQL_ROLLBACK);
  set_autocommit(SQL_AUTOCOMMIT_ON);
}
