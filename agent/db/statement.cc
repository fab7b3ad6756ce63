#include "agent/db/statement.h"

#include <vector>

#include "agent/db/connection.h"
#include "agent/db/diagnostics.h"
#include "agent/db/sql_text.h"

Statement::Statement(const char* operation) : operation_(operation) {
  if (SQLAllocHandle(SQL_HANDLE_STMT, db_conn, &handle_) == SQL_SUCCESS) {
    allocated_ = true;
  } else {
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
  std::vector<SQLCHAR> text(sql.begin(), sql.end());
  text.push_back('\0');
  SQLRETURN rc = SQLExecDirect(handle_, text.data(), SQL_NTS);
  if (rc == SQL_SUCCESS) return true;
  print_odbc_diagnostics(caption, handle_, SQL_HANDLE_STMT);
  return false;
}

bool Statement::fetch() {
  SQLRETURN rc = SQLFetch(handle_);
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

std::string Statement::get_text(SQLUSMALLINT column, size_t buffer_size) {
  std::vector<char> buffer(buffer_size, '\0');
  SQLLEN indicator = 0;
  SQLGetData(handle_, column, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()),
             &indicator);
  buffer.back() = '\0';
  return std::string(buffer.data());
}

void Statement::get_long(SQLUSMALLINT column, int32_t* value) {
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

void run_statement(const char* operation, const std::string& sql, const char* execute_caption) {
  Statement statement(operation);
  statement.execute(sql, execute_caption);
}
