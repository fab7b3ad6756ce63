/*
 * Wraps one ODBC statement handle on db_conn, used either directly from text with execute or
 * prepared with ? markers whose values are held in parameters_ and bound just before each
 * execution. Every step returns false without a word once database_lost() reports the connection
 * gone; other failures print the driver's diagnostics under the caller's caption. The destructor
 * frees the handle unless release_ was cleared.
 */
#include "agent/db/statement.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

#include "agent/db/connection.h"
#include "agent/db/diagnostics.h"
#include "agent/db/sql_text.h"
#include "core/values.h"

Statement::Statement(const char* operation) : operation_(operation) {
  // Past a lost connection every step fails without a word (see diagnostics.h).
  if (database_lost()) {
    // No handle was allocated, so the destructor must not try to free one.
    release_ = false;
    return;
  }
  if (SQLAllocHandle(SQL_HANDLE_STMT, db_conn, &handle_) == SQL_SUCCESS) {
    allocated_ = true;
  } else {
    // Later steps and the diagnostics then work on a null handle rather than whatever the failed
    // call left.
    handle_ = SQL_NULL_HSTMT;
    print_odbc_diagnostics(format("Error allocating stmt (%s).", operation_).c_str(), handle_,
                           SQL_HANDLE_STMT);
  }
}

Statement::~Statement() {
  if (release_ && SQLFreeHandle(SQL_HANDLE_STMT, handle_) != SQL_SUCCESS) {
    print_odbc_diagnostics(format("Error freeing stmt (%s).", operation_).c_str(), handle_,
                           SQL_HANDLE_STMT);
  }
}

bool Statement::execute(const std::string& sql, const char* caption) {
  if (database_lost()) return false;
  // SQLExecDirect takes a non-const buffer, so the text is copied with its terminator.
  std::vector<SQLCHAR> text(sql.begin(), sql.end());
  text.push_back('\0');
  SQLRETURN rc = SQLExecDirect(handle_, text.data(), SQL_NTS);
  // SQL_SUCCESS_WITH_INFO is treated as a failure here and prints its diagnostics.
  if (rc == SQL_SUCCESS) return true;
  print_odbc_diagnostics(caption, handle_, SQL_HANDLE_STMT);
  return false;
}

bool Statement::fetch() {
  if (database_lost()) return false;
  SQLRETURN rc = SQLFetch(handle_);
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

std::string Statement::get_text(SQLUSMALLINT column, size_t buffer_size) {
  std::vector<char> buffer(buffer_size, '\0');
  SQLLEN indicator = 0;
  SQLGetData(handle_, column, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()),
             &indicator);
  // Forces a terminator when the driver filled the whole buffer; buffer_size must be at least 1.
  buffer.back() = '\0';
  return std::string(buffer.data());
}

void Statement::get_long(SQLUSMALLINT column, int32_t* value) {
  // Seeded with the caller's value so a NULL or a failed read leaves it unchanged.
  SQLINTEGER fetched = *value;
  SQLLEN indicator = 0;
  if (SQL_SUCCEEDED(SQLGetData(handle_, column, SQL_C_LONG, &fetched, 0, &indicator)) &&
      indicator != SQL_NULL_DATA) {
    *value = fetched;
  }
}

void Statement::get_short(SQLUSMALLINT column, int16_t* value) {
  SQLSMALLINT fetched = *value;
  SQLLEN indicator = 0;
  if (SQL_SUCCEEDED(SQLGetData(handle_, column, SQL_C_SHORT, &fetched, 0, &indicator)) &&
      indicator != SQL_NULL_DATA) {
    *value = fetched;
  }
}

bool Statement::prepare(const char* sql, const char* caption) {
  if (database_lost()) return false;
  std::vector<SQLCHAR> text(sql, sql + std::char_traits<char>::length(sql) + 1);
  if (SQLPrepare(handle_, text.data(), SQL_NTS) == SQL_SUCCESS) return true;
  print_odbc_diagnostics(caption, handle_, SQL_HANDLE_STMT);
  return false;
}

Statement::Parameter& Statement::parameter(SQLUSMALLINT number) {
  assert(number >= 1 && "markers are counted from 1");
  // Markers may be set in any order; setting marker 5 first grows the list to five entries.
  if (parameters_.size() < number) parameters_.resize(number);
  return parameters_[number - 1];
}

void Statement::set_text(SQLUSMALLINT number, std::string_view value) {
  Parameter& p = parameter(number);
  p.is_text = true;
  p.is_null = false;
  // Cut at the first zero byte, as sql_quote does.
  p.text.assign(until_zero(value));
}

void Statement::set_long(SQLUSMALLINT number, int32_t value) {
  Parameter& p = parameter(number);
  p.is_text = false;
  p.is_null = false;
  p.number = value;
}

void Statement::set_long(SQLUSMALLINT number, std::optional<int32_t> value) {
  set_long(number, value.value_or(0));
  // An empty optional is sent as NULL, with 0 left in the buffer.
  parameter(number).is_null = !value.has_value();
}

void Statement::bind(SQLUSMALLINT number, Parameter* p) {
  const void* value = p->is_text ? static_cast<const void*>(p->text.data()) : &p->number;
  size_t capacity = p->is_text ? p->text.capacity() : 0;
  // The binding is kept while buffer, indicator, capacity and kind stand; a longer text that
  // reallocates moves data() and is bound again.
  if (p->bound_value == value && p->bound_indicator == &p->indicator &&
      p->bound_capacity == capacity && p->bound_as_text == p->is_text) {
    return;
  }
  // The driver reads the buffers at every execution: a failed binding shows
  // there, under the statement's caption.
  if (p->is_text) {
    // The buffer length counts the terminator slot after capacity bytes.
    SQLBindParameter(handle_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR,
                     std::max<SQLULEN>(capacity, 1), 0, p->text.data(),
                     static_cast<SQLLEN>(capacity) + 1, &p->indicator);
  } else {
    SQLBindParameter(handle_, number, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &p->number,
                     0, &p->indicator);
  }
  p->bound_value = value;
  p->bound_indicator = &p->indicator;
  p->bound_capacity = capacity;
  p->bound_as_text = p->is_text;
}

SQLRETURN Statement::bind_and_execute() {
  // Bound here, once the values stand, since setting a value may move it in
  // memory; a value that stayed where it was keeps its binding.
  for (size_t i = 0; i < parameters_.size(); ++i) {
    Parameter& p = parameters_[i];
    // Texts are sent by their byte length, so the terminator is not what ends them; the indicator
    // of a number is not read for its length.
    p.indicator = p.is_null ? SQL_NULL_DATA : p.is_text ? static_cast<SQLLEN>(p.text.size()) : 0;
    bind(static_cast<SQLUSMALLINT>(i + 1), &p);
  }
  return SQLExecute(handle_);
}

bool Statement::run(const char* caption) {
  if (database_lost()) return false;
  if (bind_and_execute() == SQL_SUCCESS) return true;
  print_odbc_diagnostics(caption, handle_, SQL_HANDLE_STMT);
  return false;
}

bool Statement::run_changing(const char* caption, SQLLEN* changed) {
  *changed = 0;
  if (database_lost()) return false;
  SQLRETURN rc = bind_and_execute();
  // A searched UPDATE or DELETE that touches no rows returns SQL_NO_DATA; it counts as success
  // with 0 rows.
  if (rc == SQL_NO_DATA) return true;
  if (rc == SQL_SUCCESS && SQLRowCount(handle_, changed) == SQL_SUCCESS) return true;
  print_odbc_diagnostics(caption, handle_, SQL_HANDLE_STMT);
  return false;
}

// Closes an open result so the same prepared statement can run again; the preparation and bindings
// stay.
void Statement::close_cursor() { SQLFreeStmt(handle_, SQL_CLOSE); }

void run_statement(const char* operation, const std::string& sql, const char* execute_caption) {
  Statement statement(operation);
  statement.execute(sql, execute_caption);
}
