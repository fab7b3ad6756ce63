#include "web/src/db.h"

#include <cassert>
#include <cstdlib>
#include <memory>

namespace qweb {

namespace {

// The first diagnostic record's SQLSTATE, if any.
std::string first_state(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, nullptr, 0, &length))) return "";
  return reinterpret_cast<const char*>(state);
}

std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {0};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, state, &native, message,
                                     sizeof message, &length))) {
      break;
    }
    if (!text.empty()) text += "; ";
    text += reinterpret_cast<const char*>(state);
    text += ": ";
    text += reinterpret_cast<const char*>(message);
  }
  return text;
}

struct StmtDeleter {
  void operator()(void* handle) const { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
};
using StmtHandle = std::unique_ptr<void, StmtDeleter>;

// The whole value of a column, fetched piece by piece while the driver
// reports it cut.
Cell fetch_cell(SQLHSTMT stmt, SQLUSMALLINT column) {
  std::string value;
  for (;;) {
    char buffer[4096];
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) throw DbError("reading a column: " + diagnostics(SQL_HANDLE_STMT, stmt));
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    // Each piece but the last fills the buffer less its terminating zero.
    size_t got = (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))
                     ? sizeof buffer - 1
                     : static_cast<size_t>(indicator);
    value.append(buffer, got);
    if (rc == SQL_SUCCESS) break;
  }
  return value;
}

}  // namespace

Db::Db(const std::string& connection_string) {
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  std::string text = connection_string;
  SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                  static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
  // The copy held the password.
  std::fill(text.begin(), text.end(), '\0');
  if (!SQL_SUCCEEDED(rc)) {
    std::string why = diagnostics(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    throw DbUnavailable(why);
  }
  connected_ = true;
}

Db::~Db() {
  if (in_transaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  if (connected_) SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

namespace {

// Runs the statement on a fresh handle; the parameters' buffers live in
// `texts`, `numbers` and `lengths` until execution is over.
StmtHandle execute(SQLHDBC dbc, const std::string& sql, const std::vector<Param>& params) {
  SQLHSTMT raw = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &raw))) {
    throw DbError("allocating a statement: " + diagnostics(SQL_HANDLE_DBC, dbc));
  }
  StmtHandle stmt(raw);
  if (!SQL_SUCCEEDED(SQLPrepare(raw, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                static_cast<SQLINTEGER>(sql.size())))) {
    throw DbError("preparing: " + diagnostics(SQL_HANDLE_STMT, raw));
  }
  std::vector<std::string> texts(params.size());
  std::vector<SQLINTEGER> numbers(params.size());
  std::vector<SQLLEN> lengths(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc;
    if (std::holds_alternative<std::monostate>(params[i])) {
      lengths[i] = SQL_NULL_DATA;
      rc = SQLBindParameter(raw, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0,
                            &lengths[i]);
    } else if (const int32_t* value = std::get_if<int32_t>(&params[i])) {
      numbers[i] = *value;
      lengths[i] = 0;
      rc = SQLBindParameter(raw, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &numbers[i],
                            0, &lengths[i]);
    } else {
      texts[i] = std::get<std::string>(params[i]);
      lengths[i] = static_cast<SQLLEN>(texts[i].size());
      SQLULEN size = texts[i].empty() ? 1 : texts[i].size();
      rc = SQLBindParameter(raw, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0,
                            texts[i].data(), lengths[i], &lengths[i]);
    }
    if (!SQL_SUCCEEDED(rc)) throw DbError("binding: " + diagnostics(SQL_HANDLE_STMT, raw));
  }
  SQLRETURN rc = SQLExecute(raw);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    throw DbError("executing: " + diagnostics(SQL_HANDLE_STMT, raw), first_state(SQL_HANDLE_STMT, raw));
  }
  return stmt;
}

}  // namespace

std::vector<Row> Db::query(const std::string& sql, const std::vector<Param>& params) {
  StmtHandle stmt = execute(dbc_, sql, params);
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt.get(), &columns);
  std::vector<Row> rows;
  if (columns <= 0) return rows;
  for (;;) {
    SQLRETURN rc = SQLFetch(stmt.get());
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) throw DbError("fetching: " + diagnostics(SQL_HANDLE_STMT, stmt.get()));
    Row row;
    row.reserve(columns);
    for (SQLUSMALLINT column = 1; column <= columns; ++column) row.push_back(fetch_cell(stmt.get(), column));
    rows.push_back(std::move(row));
  }
  // The cursor is exhausted, which ends its transaction in auto-commit mode.
  return rows;
}

long Db::exec(const std::string& sql, const std::vector<Param>& params) {
  StmtHandle stmt = execute(dbc_, sql, params);
  SQLLEN count = 0;
  if (!SQL_SUCCEEDED(SQLRowCount(stmt.get(), &count))) count = 0;
  return static_cast<long>(count);
}

void Db::begin(Isolation isolation) {
  assert(!in_transaction_);
  const SQLULEN level = isolation == Isolation::kSnapshot ? SQL_TXN_REPEATABLE_READ : SQL_TXN_READ_COMMITTED;
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(level), 0)) ||
      !SQL_SUCCEEDED(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
    throw DbError("starting a transaction: " + diagnostics(SQL_HANDLE_DBC, dbc_));
  }
  in_transaction_ = true;
}

void Db::end_transaction_mode() {
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_COMMITTED), 0);
}

void Db::rollback() {
  assert(in_transaction_);
  in_transaction_ = false;
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK))) {
    throw DbError("rolling back: " + diagnostics(SQL_HANDLE_DBC, dbc_));
  }
  end_transaction_mode();
}

void Db::commit() {
  assert(in_transaction_);
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT))) {
    throw DbError("committing: " + diagnostics(SQL_HANDLE_DBC, dbc_), first_state(SQL_HANDLE_DBC, dbc_));
  }
  in_transaction_ = false;
  end_transaction_mode();
}

int64_t as_int(const Cell& cell, int64_t if_null) {
  if (!cell) return if_null;
  return std::strtoll(cell->c_str(), nullptr, 10);
}

std::optional<int64_t> as_opt_int(const Cell& cell) {
  if (!cell) return std::nullopt;
  return std::strtoll(cell->c_str(), nullptr, 10);
}

double as_double(const Cell& cell) { return cell ? std::strtod(cell->c_str(), nullptr) : 0.0; }

std::string as_text(const Cell& cell) { return cell.value_or(""); }

}  // namespace qweb
