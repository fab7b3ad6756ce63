/*
 * Loads the driver's shared library once per process and resolves every entry point named in
 * QUORVANE_DRIVER_FUNCTIONS into a DriverLibrary of function pointers, so tests call the driver
 * rather than the driver manager. DirectConnection uses that one instance: its constructor
 * allocates an environment set to ODBC 3 and a connection, connect attaches it, and statement,
 * exec and scalar allocate statements on it. diag gathers a handle's records.
 */
#include "tests/odbc/driver_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace qtest {

const DriverLibrary& DriverLibrary::get() {
  // A function-local static is built once even when threads call get together; if building it
  // throws, the next call tries again.
  static const DriverLibrary library = [] {
    // RTLD_LOCAL: the driver's names stay out of the process's lookup, in
    // which the driver manager's functions of the same names are found.
    void* handle = dlopen(QUORVANE_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      throw std::runtime_error(std::string("cannot load the driver: ") + dlerror());
    DriverLibrary l;
// A name the library does not export throws, so no pointer in the returned library is null.
#define QUORVANE_RESOLVE(name)                                        \
  l.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (l.name == nullptr) throw std::runtime_error("the driver does not export " #name);
    QUORVANE_DRIVER_FUNCTIONS(QUORVANE_RESOLVE)
#undef QUORVANE_RESOLVE
    return l;
  }();
  return library;
}

std::vector<DiagRecord> DriverLibrary::diag(SQLSMALLINT type, SQLHANDLE handle) const {
  std::vector<DiagRecord> records;
  // Records are numbered from 1; with two records, calls 1 and 2 succeed, call 3 returns
  // SQL_NO_DATA and the loop ends.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[2048] = {0};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length)))
      break;
    records.push_back({reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(message)});
  }
  return records;
}

DirectConnection::DirectConnection() {
  d_.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
  d_.SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  d_.SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
}

// Rollback comes first because the driver refuses to disconnect inside an open manual transaction,
// answering 25000.
DirectConnection::~DirectConnection() {
  // Whatever a test left open: rolled back, then disconnected and freed.
  d_.SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  d_.SQLDisconnect(dbc_);
  d_.SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  d_.SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

SQLRETURN DirectConnection::connect(const std::string& connection_string) {
  // Copied because SQLDriverConnect takes a non-const SQLCHAR*.
  std::string text = connection_string;
  return d_.SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
}

SQLHSTMT DirectConnection::statement() const {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // SQL_SUCCESS_WITH_INFO also throws here, since only SQL_SUCCESS is accepted.
  if (d_.SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt) != SQL_SUCCESS)
    throw std::runtime_error("cannot allocate a statement: " + describe(diag()));
  return stmt;
}

SQLRETURN DirectConnection::exec(const std::string& sql) const {
  SQLHSTMT stmt = statement();
  std::string text = sql;
  SQLRETURN rc = d_.SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
  d_.SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return rc;
}

std::string DirectConnection::scalar(const std::string& sql) const {
  SQLHSTMT stmt = statement();
  std::string text = sql, value;
  // A failed execute, no row, or a failed SQLGetData leaves value empty; text past 255 bytes is
  // cut.
  if (SQL_SUCCEEDED(d_.SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)) &&
      d_.SQLFetch(stmt) == SQL_SUCCESS) {
    char buffer[256] = {0};
    SQLLEN indicator = 0;
    if (SQL_SUCCEEDED(d_.SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator)))
      value = buffer;
  }
  d_.SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return value;
}

}  // namespace qtest
