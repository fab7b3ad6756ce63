// The process's one ODBC connection to the database.
//
// The connection stays in the driver's auto-commit mode: every statement
// takes effect on its own and the agent never commits or rolls back.
#ifndef QUORVANE_AGENT_DB_CONNECTION_H_
#define QUORVANE_AGENT_DB_CONNECTION_H_

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "core/connection.h"

// The environment and the connection every statement of the process uses;
// null until odbc_connect allocates them.
extern SQLHENV db_env;
extern SQLHDBC db_conn;

// The four connection values from the agent's settings (settings.h).
connection_settings load_connection_settings();

// Allocates the environment and the connection and connects. 1 on success;
// 0 after printing the diagnostics under "SQLDriverConnect".
//
// The password's copies made here (the loaded settings and the connection
// string) are wiped before it returns; the settings store keeps its own
// copy for the life of the process (see settings.h), and the driver manager
// and the driver handle theirs.
int odbc_connect(SQLHENV* env, SQLHDBC* conn);

// As odbc_connect, without printing anything on failure (then the handles
// are released): for the looks between cycles that follow one whose
// failure was already said.
int odbc_connect_quietly(SQLHENV* env, SQLHDBC* conn);

// Disconnects and releases both handles; nothing is checked.
void odbc_disconnect(SQLHENV env, SQLHDBC conn);

#endif  // QUORVANE_AGENT_DB_CONNECTION_H_
