// The process's one ODBC connection to the database.
//
// The connection stays in the driver's auto-commit mode: every statement
// takes effect on its own and the agent never commits or rolls back.
#ifndef QUORVANE_AGENT_DB_CONNECTION_H_
#define QUORVANE_AGENT_DB_CONNECTION_H_

#include <sql.h>
#include <sqlext.h>

#include <string>

// The environment and the connection every statement of the process uses;
// null until odbc_connect allocates them.
extern SQLHENV db_env;
extern SQLHDBC db_conn;

// The four connection values, each from its environment variable
// (QUORVANE_DB_DRIVER, _NAME, _USER, _PASSWORD), else the settings file's
// key (driver, dbname, user, password), else the default (the driver's
// registered name, "localhost:quorvanemonitor", "quorvaneagent", no
// password).
struct connection_settings {
  std::string driver;
  std::string dbname;
  std::string user;
  std::string password;
};
connection_settings load_connection_settings();

// "DRIVER=...;DBNAME=...;UID=...;PWD=..." built whole; a value that ODBC
// would misread (a ';', '=', braces, blanks at its ends) is put in braces.
// The text is built in one allocation, so no partial copy of the password
// is left behind in freed memory.
std::string build_connection_string(const connection_settings& settings);

// Allocates the environment and the connection and connects. 1 on success;
// 0 after printing the diagnostics under "SQLDriverConnect".
//
// The password's copies made here (the loaded settings and the connection
// string) are wiped before it returns; the settings store keeps its own
// copy for the life of the process (see settings.h), and the driver manager
// and the driver handle theirs.
int odbc_connect(SQLHENV* env, SQLHDBC* conn);

// Disconnects and releases both handles; nothing is checked.
void odbc_disconnect(SQLHENV env, SQLHDBC conn);

#endif  // QUORVANE_AGENT_DB_CONNECTION_H_
