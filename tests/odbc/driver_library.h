// The driver's own entry points, loaded from its shared library with dlopen
// rather than through the driver manager, so that tests see exactly what the
// driver answers: handle rules the driver manager would otherwise check (or
// hide) first, and calls from several threads at once, which the driver
// manager would serialize.
#ifndef QUORVANE_TESTS_ODBC_DRIVER_LIBRARY_H_
#define QUORVANE_TESTS_ODBC_DRIVER_LIBRARY_H_

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "tests/odbc/odbc_handles.h"

namespace qtest {

#define QUORVANE_DRIVER_FUNCTIONS(X)                                                               \
  X(SQLAllocHandle)                                                                                \
  X(SQLFreeHandle)                                                                                 \
  X(SQLSetEnvAttr)                                                                                 \
  X(SQLDriverConnect)                                                                              \
  X(SQLDisconnect) X(SQLEndTran) X(SQLSetConnectAttr) X(SQLExecDirect) X(SQLPrepare) X(SQLExecute) \
      X(SQLFetch) X(SQLGetData) X(SQLRowCount) X(SQLCloseCursor) X(SQLCancel) X(SQLGetDiagRec)     \
          X(SQLGetDiagField) X(SQLNumResultCols) X(SQLFreeStmt)

struct DriverLibrary {
#define QUORVANE_DECLARE(name) decltype(&::name) name = nullptr;
  QUORVANE_DRIVER_FUNCTIONS(QUORVANE_DECLARE)
#undef QUORVANE_DECLARE

  // The driver of this build, loaded once for the process (and kept).
  static const DriverLibrary& get();

  std::vector<DiagRecord> diag(SQLSMALLINT type, SQLHANDLE handle) const;
};

// An environment and a connection of the driver itself.
class DirectConnection {
 public:
  DirectConnection();
  ~DirectConnection();
  DirectConnection(const DirectConnection&) = delete;
  DirectConnection& operator=(const DirectConnection&) = delete;

  SQLRETURN connect(const std::string& connection_string);
  SQLHENV env() const { return env_; }
  SQLHDBC dbc() const { return dbc_; }
  std::vector<DiagRecord> diag() const { return DriverLibrary::get().diag(SQL_HANDLE_DBC, dbc_); }
  // A new statement of the connection (freed by the caller or at disconnect).
  SQLHSTMT statement() const;
  // Runs sql on a statement of its own; returns SQLExecDirect's result.
  SQLRETURN exec(const std::string& sql) const;
  // The first column of the first row of a query, as text ("" when none).
  std::string scalar(const std::string& sql) const;

 private:
  const DriverLibrary& d_ = DriverLibrary::get();
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

}  // namespace qtest

#endif  // QUORVANE_TESTS_ODBC_DRIVER_LIBRARY_H_
