/*
 * Wraps the ODBC call sequence for one connection. The constructor allocates an environment and a
 * connection handle and connects. run gives each statement a handle of its own, freed by
 * StatementHandle on every return, binds parameters from BoundValues storage that outlives
 * SQLExecute, and reads every cell through fetch_cell. A failing step becomes an OdbcResult naming
 * that step, with the diagnostics read at once from the handle that failed. begin, commit and
 * rollback switch auto-commit off and back on, and in_transaction_ tells the destructor whether a
 * rollback is still owed.
 */
#include "core/odbc.h"

#include <cassert>
#include <memory>

#include "core/values.h"

OdbcDiagnostics odbc_diagnostics(SQLSMALLINT handle_type, SQLHANDLE handle,
                                 size_t message_capacity) {
  // The capacity goes to SQLGetDiagRec as a SQLSMALLINT, so it must fit one; with zero the vector
  // would be empty and message.back() below would have no element.
  assert(message_capacity > 0 && message_capacity <= 32767 && "SQLGetDiagRec takes a SQLSMALLINT");
  OdbcDiagnostics records;
  std::vector<SQLCHAR> message(message_capacity);
  // Records are numbered from 1; the loop ends at the first call that does not succeed, which past
  // the last record is SQL_NO_DATA.
  for (SQLSMALLINT record = 1; record > 0; ++record) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Refilled with zeros each round, so a shorter message never shows the tail of the one before
    // it.
    message.assign(message_capacity, '\0');
    SQLRETURN rc = SQLGetDiagRec(handle_type, handle, record, state, &native, message.data(),
                                 static_cast<SQLSMALLINT>(message_capacity), &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    // With SQL_SUCCESS_WITH_INFO the message was cut to the buffer; the forced zero keeps the text
    // at most capacity - 1 bytes, 1023 by default.
    message.back() = '\0';
    // state is six zeroed bytes, so the five-character SQLSTATE is always followed by a zero.
    records.push_back(OdbcDiagnostic{reinterpret_cast<const char*>(state), static_cast<long>(native),
                                     reinterpret_cast<const char*>(message.data()),
                                     rc == SQL_SUCCESS_WITH_INFO});
  }
  return records;
}

// The separator goes only between records: two give "S1: m1; S2: m2", none gives an empty text.
std::string odbc_diagnostics_text(const OdbcDiagnostics& diagnostics) {
  std::string text;
  for (const OdbcDiagnostic& record : diagnostics) {
    if (!text.empty()) text += "; ";
    text += record.state + ": " + record.message;
  }
  return text;
}

std::string OdbcResult::what() const {
  return failed_step + ": " + odbc_diagnostics_text(diagnostics);
}

std::string OdbcResult::state() const {
  // Empty for a result that holds no diagnostics, as every success does.
  return diagnostics.empty() ? std::string() : diagnostics.front().state;
}

namespace {

// Lets run return from any step while the statement handle is still freed.
struct StatementFreer {
  void operator()(void* handle) const { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
};
using StatementHandle = std::unique_ptr<void, StatementFreer>;

// The records are read at once, before another call on the handle can replace them; ok stays
// false.
OdbcResult failure(const char* step, SQLSMALLINT handle_type, SQLHANDLE handle) {
  OdbcResult result;
  result.failed_step = step;
  result.diagnostics = odbc_diagnostics(handle_type, handle);
  return result;
}

OdbcResult success() {
  OdbcResult result;
  result.ok = true;
  return result;
}

// The whole value of a column, fetched piece by piece while the driver
// reports it cut. False (with the diagnostics in *result) when reading fails.
bool fetch_cell(SQLHSTMT stmt, SQLUSMALLINT column, OdbcCell* cell, OdbcResult* result) {
  std::string value;
  // While more of the value remains, SQLGetData returns SQL_SUCCESS_WITH_INFO, and each call
  // continues where the last one stopped.
  for (;;) {
    char buffer[4096];
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    // Nothing is left to read, so value already holds the whole text.
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      *result = failure("reading a column", SQL_HANDLE_STMT, stmt);
      return false;
    }
    // SQL NULL leaves the cell nullopt rather than an empty text.
    if (indicator == SQL_NULL_DATA) {
      cell->reset();
      return true;
    }
    // Each piece but the last fills the buffer less its terminating zero.
    size_t got = (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))
                     ? sizeof buffer - 1
                     : static_cast<size_t>(indicator);
    // For a 10000-byte value the indicators are 10000, 5905 and 1810, giving pieces of 4095, 4095
    // and 1810 bytes, 10000 in all.
    value.append(buffer, got);
    // SQL_SUCCESS marks the last piece.
    if (rc == SQL_SUCCESS) break;
  }
  *cell = std::move(value);
  return true;
}

// The parameters' values, kept where the driver reads them until the
// statement has run.
struct BoundValues {
  // All three vectors are sized here and never grow, so the addresses bind hands to the driver
  // stay valid until SQLExecute has run.
  explicit BoundValues(size_t count) : texts(count), numbers(count), lengths(count) {}
  std::vector<std::string> texts;
  std::vector<SQLINTEGER> numbers;
  std::vector<SQLLEN> lengths;
};

// Parameter i is bound to marker i + 1; the first binding that fails stops the loop, and run reads
// the statement's diagnostics.
SQLRETURN bind(SQLHSTMT stmt, const std::vector<OdbcParam>& params, BoundValues* values) {
  for (size_t i = 0; i < params.size(); ++i) {
    SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
    SQLLEN* length = &values->lengths[i];
    SQLRETURN rc;
    // NULL is bound with no buffer: the length indicator alone says SQL_NULL_DATA.
    if (std::holds_alternative<std::monostate>(params[i])) {
      *length = SQL_NULL_DATA;
      rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr,
                            0, length);
    } else if (const int32_t* value = std::get_if<int32_t>(&params[i])) {
      values->numbers[i] = *value;
      *length = 0;
      rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                            &values->numbers[i], 0, length);
    } else {
      std::string& text = values->texts[i];
      text = std::get<std::string>(params[i]);
      *length = static_cast<SQLLEN>(text.size());
      // An empty text keeps length 0, which sends it as an empty text rather than NULL, but
      // declares a column size of 1 instead of 0.
      SQLULEN size = text.empty() ? 1 : text.size();
      rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0,
                            text.data(), *length, length);
    }
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  return SQL_SUCCESS;
}

}  // namespace

OdbcConnection::OdbcConnection(const std::string& connection_string) {
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  // The driver manager wants a writable text; the copy holds the password.
  std::string text = connection_string;
  // SQL_NTS lets the driver manager find the length from the string's terminating zero;
  // SQL_DRIVER_NOPROMPT and the null window never ask anyone for missing values.
  SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                  SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // Wiped whether connecting succeeded or not.
  wipe(text);
  if (SQL_SUCCEEDED(rc)) {
    connected_ = true;
  } else {
    connect_diagnostics_ = odbc_diagnostics(SQL_HANDLE_DBC, dbc_);
    // A failed connect may still have left records on the environment.
    if (connect_diagnostics_.empty()) connect_diagnostics_ = odbc_diagnostics(SQL_HANDLE_ENV, env_);
  }
}

OdbcConnection::~OdbcConnection() {
  // The open transaction is rolled back while still connected; the handles are then freed child
  // before parent.
  if (in_transaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  if (connected_) SQLDisconnect(dbc_);
  if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

OdbcResult OdbcConnection::run(const std::string& sql, const std::vector<OdbcParam>& params) {
  SQLHSTMT raw = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &raw))) {
    return failure("allocating a statement", SQL_HANDLE_DBC, dbc_);
  }
  StatementHandle stmt(raw);
  SQLCHAR* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
  SQLINTEGER length = static_cast<SQLINTEGER>(sql.size());
  BoundValues values(params.size());
  SQLRETURN rc;
  if (params.empty()) {
    // Without parameters nothing needs to be bound, so the text runs in one call.
    rc = SQLExecDirect(raw, text, length);
  } else {
    if (!SQL_SUCCEEDED(SQLPrepare(raw, text, length))) {
      return failure("preparing", SQL_HANDLE_STMT, raw);
    }
    if (!SQL_SUCCEEDED(bind(raw, params, &values))) return failure("binding", SQL_HANDLE_STMT, raw);
    rc = SQLExecute(raw);
  }
  // SQL_NO_DATA is what a searched UPDATE or DELETE that matches no row returns, so it counts as
  // success.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return failure("executing", SQL_HANDLE_STMT, raw);

  OdbcResult result = success();
  SQLSMALLINT columns = 0;
  SQLNumResultCols(raw, &columns);
  // No result columns means a statement without a result set; changed stays 0 after SQL_NO_DATA.
  if (columns <= 0) {
    SQLLEN count = 0;
    if (rc != SQL_NO_DATA && SQL_SUCCEEDED(SQLRowCount(raw, &count))) result.changed = count;
    return result;
  }
  for (;;) {
    rc = SQLFetch(raw);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return failure("fetching", SQL_HANDLE_STMT, raw);
    OdbcRow row(static_cast<size_t>(columns));
    // Cells are read in increasing column order, the order SQLGetData requires of drivers that do
    // not allow any order.
    for (SQLUSMALLINT column = 1; column <= columns; ++column) {
      // fetch_cell has replaced result with the failure, so rows read so far are not returned.
      if (!fetch_cell(raw, column, &row[column - 1], &result)) return result;
    }
    result.rows.push_back(std::move(row));
  }
  // The cursor is exhausted, which ends its transaction in auto-commit mode.
  return result;
}

OdbcResult OdbcConnection::begin(OdbcIsolation isolation) {
  assert(!in_transaction_ && "transactions do not nest");
  // A snapshot is asked for as ODBC's repeatable-read level.
  const SQLULEN level =
      isolation == OdbcIsolation::kSnapshot ? SQL_TXN_REPEATABLE_READ : SQL_TXN_READ_COMMITTED;
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION,
                                       reinterpret_cast<SQLPOINTER>(level), 0)) ||
      !SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                       reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
    return failure("starting a transaction", SQL_HANDLE_DBC, dbc_);
  }
  // Set only when both attributes were accepted.
  in_transaction_ = true;
  return success();
}

void OdbcConnection::end_transaction_mode() {
  // Return codes are not checked: the transaction has already ended when this runs.
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION,
                    reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_COMMITTED), 0);
}

OdbcResult OdbcConnection::rollback() {
  assert(in_transaction_ && "rollback without begin");
  // Cleared before SQLEndTran, so even when rolling back fails the destructor does not try again.
  in_transaction_ = false;
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK))) {
    return failure("rolling back", SQL_HANDLE_DBC, dbc_);
  }
  end_transaction_mode();
  return success();
}

OdbcResult OdbcConnection::commit() {
  assert(in_transaction_ && "commit without begin");
  // A failed commit leaves the transaction open: the caller may roll back,
  // and otherwise the destructor does.
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT))) {
    return failure("committing", SQL_HANDLE_DBC, dbc_);
  }
  // Cleared only after the commit succeeded, so a failed commit still leaves the rollback to the
  // caller or the destructor.
  in_transaction_ = false;
  end_transaction_mode();
  return success();
}
