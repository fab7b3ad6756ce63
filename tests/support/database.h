// Real Firebird databases for tests, reached through unixODBC and the
// project's driver, embedded or through the server on 127.0.0.1.
#ifndef QUORVANE_TESTS_SUPPORT_DATABASE_H_
#define QUORVANE_TESTS_SUPPORT_DATABASE_H_

#include <optional>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/odbc.h"

namespace qtest {

using Row = OdbcRow;  // nullopt: SQL NULL
using Rows = std::vector<Row>;

// A fresh database as scripts/create-db makes it (a copy of one made once,
// see tests/support/pristine-db) in its own temporary directory, removed
// with it.
class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  // DBNAME for embedded access (the file) and for the server (127.0.0.1:file).
  std::string embedded_name() const { return path_; }
  std::string server_name() const { return "127.0.0.1:" + path_; }

  // Runs statements through a short-lived embedded connection as SYSDBA (the
  // owner, who may write the inventory as the web interface does), so that
  // no attachment is held while the agent has the file open embedded.
  Rows query(const std::string& sql) const;
  void exec(const std::string& sql) const;
  void exec_all(const std::vector<std::string>& statements) const;
  // The value of the one row, one column of sql (a NULL gives "").
  std::string scalar(const std::string& sql) const;

 private:
  std::string dir_;
  std::string path_;
};

// The settings that point the agent at a database, as environment variables.
// Server access needs the server started by scripts/test (see server_available).
std::vector<std::pair<std::string, std::string>> agent_env_embedded(const TestDatabase& db);
std::vector<std::pair<std::string, std::string>> agent_env_server(const TestDatabase& db);

// Points this process's own agent code (odbc_connect) at the database,
// embedded, through the same environment settings.
void use_for_agent_in_process(const TestDatabase& db);

// True when scripts/test has started the Firebird server and created the
// agent's server login (QUORVANE_TEST_SERVER_PASSWORD is set).
bool server_available();
std::string server_password();

// Connects with a full connection string and runs statements; throws
// std::runtime_error with the driver's diagnostics on failure.
Rows odbc_query(const std::string& connection_string, const std::string& sql);
void odbc_exec(const std::string& connection_string, const std::string& sql);

}  // namespace qtest

#endif  // QUORVANE_TESTS_SUPPORT_DATABASE_H_
