// The database connection settings every program shares, and the ODBC
// connection string made of them.
#ifndef QUORVANE_CORE_CONNECTION_H_
#define QUORVANE_CORE_CONNECTION_H_

#include <string>

#include "core/settings.h"

// The agent's settings file, relative to the working directory (bin/ of an
// installation): the one place the connection settings are written.
inline constexpr const char kAgentSettingsFile[] = "../conf/quorvaneagent.conf";

// The name the database's ODBC driver is registered under.
inline constexpr const char kDriverName[] = "Firebird/InterBase(r) driver for QuorvaneMonitor";

inline constexpr Setting kDbDriver{"driver", "QUORVANE_DB_DRIVER", kDriverName};
// Through the server on this host: a bare alias would open the file in-process
// when the caller may (root), bypassing the login, and fail for anyone else.
inline constexpr Setting kDbName{"dbname", "QUORVANE_DB_NAME", "localhost:quorvanemonitor"};
inline constexpr Setting kDbUser{"user", "QUORVANE_DB_USER", "quorvaneagent"};
inline constexpr Setting kDbPassword{"password", "QUORVANE_DB_PASSWORD", ""};

// The four connection values.
struct connection_settings {
  std::string driver;
  std::string dbname;
  std::string user;
  std::string password;
};

// Each value from its environment variable (QUORVANE_DB_DRIVER, _NAME, _USER,
// _PASSWORD), else the file's key (driver, dbname, user, password), else the
// default (the driver's registered name, "localhost:quorvanemonitor",
// "quorvaneagent", no password).
connection_settings load_connection_settings(const SettingsFile& file);

// "DRIVER=...;DBNAME=...;UID=...;PWD=..." built whole; a value that ODBC
// would misread (a ';', '=', braces, blanks at its ends) is put in braces.
// The text is built in one allocation, so no partial copy of the password
// is left behind in freed memory.
std::string build_connection_string(const connection_settings& settings);

#endif  // QUORVANE_CORE_CONNECTION_H_
