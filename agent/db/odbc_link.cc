/*
 * Opens and closes the ODBC connection and supplies the Statement wrapper and the formatting and
 * quoting helpers the database files build on. Connection settings start from built-in defaults,
 * are replaced by a settings file, then by environment variables, and become a connection string
 * whose values are braced where needed. db_env and db_conn are process-wide handles that every
 * Statement allocates against, so a statement can only work after odbc_connect has succeeded.
 * Failed driver calls print the driver's diagnostics under a caption naming the operation.
 */
#include "agent/db/odbc_link.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "agent/globals.h"

// Null handles until odbc_connect fills them.
SQLHENV db_env = SQL_NULL_HENV;
SQLHDBC db_conn = SQL_NULL_HDBC;

namespace {

constexpr const char kDefaultDriver[] = "Firebird/InterBase(r) driver for QuorvaneMonitor";
constexpr const char kDefaultDbName[] = "quorvanemonitor";
constexpr const char kDefaultUser[] = "quorvaneagent";
// Relative, so it is resolved against the process's working directory.
constexpr const char kSettingsFile[] = "../conf/quorvaneagent.conf";

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  // A line of blanks only trims to the empty string.
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Reads "key = value" lines; '#' starts a comment. Unknown keys are ignored
// so that a newer settings file does not stop an older agent.
void read_settings_file(connection_settings* settings, bool* has_driver, bool* has_dbname,
                        bool* has_user, bool* has_password) {
  // A missing or unreadable file yields no lines, leaving the defaults.
  std::ifstream file(kSettingsFile);
  std::string line;
  while (std::getline(file, line)) {
    size_t hash = line.find('#');
    // A '#' anywhere cuts the line, inside a value too: "password = a#b" reads as "a".
    if (hash != std::string::npos) line.erase(hash);
    // Split at the first '=', so "password = x=y" gives the value "x=y"; lines without '=' are
    // skipped.
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trim(line.substr(0, equals));
    std::string value = trim(line.substr(equals + 1));
    if (key == "driver") {
      settings->driver = value, *has_driver = true;
    } else if (key == "dbname") {
      settings->dbname = value, *has_dbname = true;
    } else if (key == "user") {
      settings->user = value, *has_user = true;
    } else if (key == "password") {
      settings->password = value, *has_password = true;
    }
  }
}

bool needs_braces(const std::string& value) {
  // An empty value is written bare, with nothing between the '=' and the next ';'.
  if (value.empty()) return false;
  return value.find_first_of(";{}=") != std::string::npos || value.front() == ' ' ||
         value.back() == ' ';
}

std::string attribute_value(const std::string& value) {
  if (!needs_braces(value)) return value;
  // Inside braces a closing brace is written twice.
  std::string braced = "{";
  for (char c : value) {
    braced += c;
    if (c == '}') braced += '}';
  }
  braced += '}';
  return braced;
}

std::string vformat(const char* fmt, va_list args) {
  va_list measure;
  // A va_list cannot be reused once read, so the measuring pass uses a copy and leaves args for
  // the real write.
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  // A formatting error or an empty result gives the empty string.
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  // Size plus one leaves room for the terminating zero, which the string's buffer holds past its
  // last character.
  std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  return text;
}

std::string_view until_zero(std::string_view text) {
  size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

}  // namespace

connection_settings load_connection_settings() {
  // Defaults for everything but the password, which starts empty.
  connection_settings settings{kDefaultDriver, kDefaultDbName, kDefaultUser, ""};
  bool has_driver = false, has_dbname = false, has_user = false, has_password = false;
  read_settings_file(&settings, &has_driver, &has_dbname, &has_user, &has_password);
  // The environment wins over the file.
  struct {
    const char* name;
    std::string* value;
  } overrides[] = {{"QUORVANE_DB_DRIVER", &settings.driver},
                   {"QUORVANE_DB_NAME", &settings.dbname},
                   {"QUORVANE_DB_USER", &settings.user},
                   {"QUORVANE_DB_PASSWORD", &settings.password}};
  for (const auto& override : overrides) {
    // A variable set to the empty string still overrides, giving an empty value.
    if (const char* value = std::getenv(override.name)) *override.value = value;
  }
  return settings;
}

std::string build_connection_string(const connection_settings& settings) {
  // Example: user "agent" and password "p;w" give "...;UID=agent;PWD={p;w}".
  return "DRIVER=" + attribute_value(settings.driver) + ";DBNAME=" +
         attribute_value(settings.dbname) + ";UID=" + attribute_value(settings.user) +
         ";PWD=" + attribute_value(settings.password);
}

int odbc_connect(SQLHENV* env, SQLHDBC* conn) {
  std::string connection = build_connection_string(load_connection_settings());
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env);
  // The ODBC version must be set on the environment before a connection handle is allocated from
  // it.
  SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, *env, conn);
  // SQL_DRIVER_NOPROMPT makes the driver fail rather than ask for missing values.
  SQLRETURN rc = SQLDriverConnect(*conn, nullptr,
                                  reinterpret_cast<SQLCHAR*>(connection.data()), SQL_NTS,
                                  nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // The text holds the password: do not leave it lying in freed memory.
  std::fill(connection.begin(), connection.end(), '\0');
  // Returns 1 on success and 0 after printing diagnostics; SQL_SUCCESS_WITH_INFO counts as
  // connected.
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return 1;
  print_odbc_diagnostics("SQLDriverConnect", *conn, SQL_HANDLE_DBC);
  return 0;
}

void odbc_disconnect(SQLHENV env, SQLHDBC conn) {
  // Order matters: the connection is closed, then its handle freed, then the environment that owns
  // it.
  SQLDisconnect(conn);
  SQLFreeHandle(SQL_HANDLE_DBC, conn);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

void print_odbc_diagnostics(const char* caption, SQLHANDLE handle, SQLSMALLINT handle_type) {
  std::fprintf(stderr, "\nThe driver reported the following diagnostics while running %s\n\n",
               caption);
  // Diagnostic records are numbered from 1; the loop ends at the first record the driver cannot
  // return.
  for (SQLSMALLINT record = 1;; ++record) {
    // Five characters of SQLSTATE plus the terminating zero.
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[256] = {0};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(handle_type, handle, record, state, &native, message,
                                 sizeof message, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    std::fprintf(stdout, "%s\n%s:%ld:%ld:%s\n\n", caption, reinterpret_cast<char*>(state),
                 static_cast<long>(record), static_cast<long>(native),
                 reinterpret_cast<char*>(message));
    // A message cut to the buffer ends the listing.
    if (rc == SQL_SUCCESS_WITH_INFO) break;
  }
  std::fflush(stdout);
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vformat(fmt, args);
  va_end(args);
  return text;
}

std::string sql_quote(std::string_view text) {
  std::string quoted;
  // Stops at the first zero byte and doubles each single quote: "O'Neil" becomes "O''Neil".
  for (char c : until_zero(text)) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted;
}

Statement::Statement(const char* operation) : operation_(operation) {
  // Only SQL_SUCCESS counts as allocated; anything else leaves the handle null.
  if (SQLAllocHandle(SQL_HANDLE_STMT, db_conn, &handle_) == SQL_SUCCESS) {
    allocated_ = true;
  } else {
    handle_ = SQL_NULL_HSTMT;
    print_odbc_diagnostics(format("Error allocating stmt (%s).", operation_).c_str(), handle_,
                           SQL_HANDLE_STMT);
  }
}

Statement::~Statement() {
  // The handle is freed unless release_ was cleared.
  if (release_ && SQLFreeHandle(SQL_HANDLE_STMT, handle_) != SQL_SUCCESS) {
    print_odbc_diagnostics(format("Error freeing stmt (%s).", operation_).c_str(), handle_,
                           SQL_HANDLE_STMT);
  }
}

bool Statement::execute(const std::string& sql, const char* caption) {
  // SQLExecDirect takes a writable, zero-terminated buffer, so the text is copied into one.
  std::vector<SQLCHAR> text(sql.begin(), sql.end());
  text.push_back('\0');
  SQLRETURN rc = SQLExecDirect(handle_, text.data(), SQL_NTS);
  // Only SQL_SUCCESS counts; SQL_SUCCESS_WITH_INFO prints diagnostics and returns false.
  if (rc == SQL_SUCCESS) return true;
  print_odbc_diagnostics(caption, handle_, SQL_HANDLE_STMT);
  return false;
}

bool Statement::fetch() {
  SQLRETURN rc = SQLFetch(handle_);
  // False both past the last row and on error; callers cannot tell the two apart.
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

std::string Statement::get_text(SQLUSMALLINT column, size_t buffer_size) {
  std::vector<char> buffer(buffer_size, '\0');
  SQLLEN indicator = 0;
  SQLGetData(handle_, column, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()),
             &indicator);
  // The zero-filled buffer and its forced last zero keep the result terminated; a value longer
  // than the buffer arrives cut to buffer_size minus one characters.
  buffer.back() = '\0';
  return std::string(buffer.data());
}

void Statement::get_long(SQLUSMALLINT column, int32_t* value) {
  // Starting from the caller's value means a NULL column or a failed read leaves it unchanged.
  SQLINTEGER fetched = *value;
  SQLLEN indicator = 0;
  if (SQL_SUCCEEDED(SQLGetData(handle_, column, SQL_C_LONG, &fetched, 0, &indicator)) &&
      indicator != SQL_NULL_DATA) {
    *value = fetched;
  }
}

void Statement::get_short(SQLUSMALLINT column, int16_t* value) {
  // As in get_long, a NULL column or a failed read keeps the caller's value.
  SQLSMALLINT fetched = *value;
  SQLLEN indicator = 0;
  if (SQL_SUCCEEDED(SQLGetData(handle_, column, SQL_C_SHORT, &fetched, 0, &indicator)) &&
      indicator != SQL_NULL_DATA) {
    *value = fetched;
  }
}

void run_statement(const char* operation, const std::string& sql, const char* execute_caption) {
  Statement statement(operation);
  // The result is not returned: a failure is only printed.
  statement.execute(sql, execute_caption);
}

void write_log_db_entry(std::string_view text) {
  // The text is quoted and cut at its first zero byte before insertion.
  std::string sql =
      format("INSERT INTO logs VALUES (%d, '%s')", get_time(), sql_quote(text).c_str());
  run_statement("write_log_db_entry", sql, "Error writing log to DB (write_log_db_entry).");
}

void log_to_db(std::initializer_list<std::string_view> pieces) {
  // No pieces means no row; otherwise the pieces are joined, each up to its first zero byte.
  if (pieces.size() == 0) return;
  std::string text;
  for (std::string_view piece : pieces) text += until_zero(piece);
  write_log_db_entry(text);
}
