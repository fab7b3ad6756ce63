#include "agent/db/connection.h"

#include "agent/db/diagnostics.h"
#include "agent/settings.h"
#include "agent/values.h"

SQLHENV db_env = SQL_NULL_HENV;
SQLHDBC db_conn = SQL_NULL_HDBC;

namespace {

constexpr Setting kDriver{"driver", "QUORVANE_DB_DRIVER",
                          "Firebird/InterBase(r) driver for QuorvaneMonitor"};
// Through the server on this host: a bare alias would open the file in-process
// when the caller may (root), bypassing the login, and fail for anyone else.
constexpr Setting kDbName{"dbname", "QUORVANE_DB_NAME", "localhost:quorvanemonitor"};
constexpr Setting kUser{"user", "QUORVANE_DB_USER", "quorvaneagent"};
constexpr Setting kPassword{"password", "QUORVANE_DB_PASSWORD", ""};

// Braced: what would end or open a value, and a blank or tab at either end,
// which the driver's parser trims from a value without braces.
bool needs_braces(const std::string& value) {
  if (value.empty()) return false;
  auto trimmed = [](char c) { return c == ' ' || c == '\t'; };
  return value.find_first_of(";{}=") != std::string::npos || trimmed(value.front()) ||
         trimmed(value.back());
}

// The longest form a value can take: every character a doubled '}', in braces.
size_t longest_attribute(const std::string& value) { return 2 * value.size() + 2; }

void append_attribute(std::string* text, const std::string& value) {
  if (!needs_braces(value)) {
    *text += value;
    return;
  }
  // Inside braces a closing brace is written twice.
  *text += '{';
  for (char c : value) {
    *text += c;
    if (c == '}') *text += '}';
  }
  *text += '}';
}

}  // namespace

connection_settings load_connection_settings() {
  return connection_settings{setting_text(kDriver), setting_text(kDbName), setting_text(kUser),
                             setting_text(kPassword)};
}

std::string build_connection_string(const connection_settings& settings) {
  struct {
    const char* keyword;
    const std::string* value;
  } const attributes[] = {{"DRIVER=", &settings.driver},
                          {";DBNAME=", &settings.dbname},
                          {";UID=", &settings.user},
                          {";PWD=", &settings.password}};
  size_t capacity = 0;
  for (const auto& attribute : attributes) {
    capacity +=
        std::char_traits<char>::length(attribute.keyword) + longest_attribute(*attribute.value);
  }
  std::string text;
  text.reserve(capacity);
  for (const auto& attribute : attributes) {
    text += attribute.keyword;
    append_attribute(&text, *attribute.value);
  }
  return text;
}

int odbc_connect(SQLHENV* env, SQLHDBC* conn) {
  connection_settings settings = load_connection_settings();
  std::string connection = build_connection_string(settings);
  wipe(settings.password);
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env);
  SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, *env, conn);
  SQLRETURN rc = SQLDriverConnect(*conn, nullptr, reinterpret_cast<SQLCHAR*>(connection.data()),
                                  SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  wipe(connection);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return 1;
  print_odbc_diagnostics("SQLDriverConnect", *conn, SQL_HANDLE_DBC);
  return 0;
}

void odbc_disconnect(SQLHENV env, SQLHDBC conn) {
  SQLDisconnect(conn);
  SQLFreeHandle(SQL_HANDLE_DBC, conn);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}
