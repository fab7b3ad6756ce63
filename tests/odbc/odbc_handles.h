// RAII handles over unixODBC's driver manager for the driver's tests, and
// the diagnostic records of a handle. Everything goes through the driver
// manager, as an application's calls do.
#ifndef QUORVANE_TESTS_ODBC_ODBC_HANDLES_H_
#define QUORVANE_TESTS_ODBC_ODBC_HANDLES_H_

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "tests/support/database.h"

namespace qtest {

// Wraps the ODBC environment, connection and statement handles so that each is allocated in its
// constructor and freed in its destructor, and copies a handle's diagnostic records into plain
// strings. An OdbcStatement only borrows its connection's handle when it is built, so the
// OdbcConnection must outlive every statement made from it. The two connection-string builders
// join the driver name with a test database's embedded or server name, ready for connect().
struct DiagRecord {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};

// Asks SQLGetDiagRec for record 1, 2 and so on, and stops at the first call that does not succeed
// (SQL_NO_DATA past the last record), so a handle without diagnostics yields an empty vector.
inline std::vector<DiagRecord> diag_records(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> records;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    // A longer message is cut to fit; that call returns SQL_SUCCESS_WITH_INFO, which SQL_SUCCEEDED
    // accepts, so the truncated text is kept.
    SQLCHAR message[2048] = {0};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    records.push_back({reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(message)});
  }
  return records;
}

inline std::string describe(const std::vector<DiagRecord>& records) {
  std::string s;
  for (const auto& r : records)
    s += r.state + ":" + std::to_string(r.native) + ":" + r.message + "\n";
  return s;
}

// An environment and a connection; connect() returns SQLDriverConnect's
// result and keeps the diagnostics readable through diag().
class OdbcConnection {
 public:
  OdbcConnection() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  }
  // Rolls back before disconnecting, because a connection in manual-commit mode with a transaction
  // still open would refuse SQLDisconnect; the connection handle is freed before its environment.
  ~OdbcConnection() {
    if (connected_) {
      SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      SQLDisconnect(dbc_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  SQLRETURN connect(const std::string& connection_string, std::string* completed = nullptr) {
    // A copy, because SQLDriverConnect takes a non-const SQLCHAR pointer.
    std::string text = connection_string;
    SQLCHAR out[1024] = {0};
    SQLSMALLINT out_length = 0;
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(&text[0]), SQL_NTS,
                                    out, sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
    // SQL_SUCCESS_WITH_INFO also counts as connected, so the destructor disconnects in that case
    // too.
    connected_ = SQL_SUCCEEDED(rc);
    // The completed connection string the driver returns, cut to at most 1023 characters by the
    // buffer.
    if (completed != nullptr) *completed = reinterpret_cast<char*>(out);
    return rc;
  }
  SQLHDBC handle() const { return dbc_; }
  std::vector<DiagRecord> diag() const { return diag_records(SQL_HANDLE_DBC, dbc_); }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

class OdbcStatement {
 public:
  explicit OdbcStatement(const OdbcConnection& c) {
    SQLAllocHandle(SQL_HANDLE_STMT, c.handle(), &stmt_);
  }
  ~OdbcStatement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;

  SQLRETURN exec(const std::string& sql) {
    std::string text = sql;
    // Returns SQLExecDirect's code unchanged, SQL_NO_DATA included, so callers can tell an update
    // that matched nothing.
    return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(&text[0]), SQL_NTS);
  }
  SQLHSTMT handle() const { return stmt_; }
  std::vector<DiagRecord> diag() const { return diag_records(SQL_HANDLE_STMT, stmt_); }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

inline std::string embedded_connection(const TestDatabase& db,
                                       const std::string& user = "QUORVANEAGENT") {
  // The password is left empty for the embedded connection.
  return std::string("DRIVER=") + kDriverName + ";DBNAME=" + db.embedded_name() + ";UID=" + user +
         ";PWD=";
}

inline std::string server_connection(const TestDatabase& db, const std::string& password) {
  return std::string("DRIVER=") + kDriverName + ";DBNAME=" + db.server_name() +
         ";UID=QUORVANEAGENT;PWD=" + password;
}

}  // namespace qtest

#endif  // QUORVANE_TESTS_ODBC_ODBC_HANDLES_H_
