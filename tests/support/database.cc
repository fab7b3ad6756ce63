#include "tests/support/database.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <stdexcept>

#include "core/odbc.h"
#include "tests/support/process.h"

namespace qtest {

namespace {

// One connection for the life of the object; a failure throws with the
// driver's diagnostics.
class Connection {
 public:
  explicit Connection(const std::string& connection_string) : odbc_(connection_string) {
    if (!odbc_.connected()) {
      throw std::runtime_error("cannot connect: " +
                               odbc_diagnostics_text(odbc_.connect_diagnostics()));
    }
  }

  Rows run(const std::string& sql) {
    OdbcResult result = odbc_.run(sql);
    if (!result.ok) throw std::runtime_error("statement failed: " + sql + "\n" + result.what());
    return std::move(result.rows);
  }

 private:
  OdbcConnection odbc_;
};

// The embedded engines of one machine meet in one lock directory
// (/tmp/firebird), whose shared files hold mutexes that outlive a process
// killed while holding one: every later embedded attach on the machine then
// waits for ever. These tests kill agent processes on purpose, so each test
// program and the processes it starts get a lock directory of their own
// (unless a parent gave them one): such a hang stays inside the test that
// caused it. Set before any engine loads, which is at the first attach.
// They live in the build tree, so that a program ended abruptly (as some
// end on purpose) leaves nothing behind on the machine.
std::string private_lock_directory() {
  if (const char* given = getenv("FIREBIRD_LOCK"); given != nullptr && *given != '\0') {
    return given;
  }
  const std::string parent = binary_dir() + "/tests/firebird-lock";
  std::error_code ignored;
  std::filesystem::create_directories(parent, ignored);
  std::string pattern = parent + "/XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "";
  setenv("FIREBIRD_LOCK", pattern.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(getenv("FIREBIRD_LOCK"), ignored);
  });
  return pattern;
}
const std::string kLockDirectory = private_lock_directory();

std::string owner_connection(const std::string& path) {
  return std::string("DRIVER=") + kDriverName + ";DBNAME=" + path + ";UID=SYSDBA;PWD=";
}

}  // namespace

TestDatabase::TestDatabase() {
  char pattern[] = "/tmp/quorvane-db-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  // The server runs as the firebird user and must reach the file.
  chmod(dir_.c_str(), 0755);
  path_ = dir_ + "/quorvanemonitor.fdb";
  // A copy of the one pristine database of this build's tests, made by
  // scripts/create-db the first time a test asks.
  RunOptions options;
  options.timeout = std::chrono::minutes(3);  // beyond the script's own wait for its lock
  RunResult created = run(
      {source_dir() + "/tests/support/pristine-db", binary_dir() + "/tests/pristine", path_}, options);
  if (created.exit_status != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw std::runtime_error("tests/support/pristine-db failed: " + created.out + created.err);
  }
}

TestDatabase::~TestDatabase() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

Rows TestDatabase::query(const std::string& sql) const {
  return odbc_query(owner_connection(path_), sql);
}

void TestDatabase::exec(const std::string& sql) const { odbc_exec(owner_connection(path_), sql); }

void TestDatabase::exec_all(const std::vector<std::string>& statements) const {
  Connection connection(owner_connection(path_));
  for (const std::string& sql : statements) connection.run(sql);
}

std::string TestDatabase::scalar(const std::string& sql) const {
  Rows rows = query(sql);
  if (rows.size() != 1 || rows[0].size() != 1) {
    throw std::runtime_error("not one value: " + sql + " gave " + std::to_string(rows.size()) +
                             " rows");
  }
  return rows[0][0].value_or("");
}

std::vector<std::pair<std::string, std::string>> agent_env_embedded(const TestDatabase& db) {
  return {{"QUORVANE_DB_DRIVER", kDriverName},
          {"QUORVANE_DB_NAME", db.embedded_name()},
          {"QUORVANE_DB_USER", "quorvaneagent"},
          {"QUORVANE_DB_PASSWORD", ""}};
}

std::vector<std::pair<std::string, std::string>> agent_env_server(const TestDatabase& db) {
  return {{"QUORVANE_DB_DRIVER", kDriverName},
          {"QUORVANE_DB_NAME", db.server_name()},
          {"QUORVANE_DB_USER", "quorvaneagent"},
          {"QUORVANE_DB_PASSWORD", server_password()}};
}

void use_for_agent_in_process(const TestDatabase& db) {
  for (const auto& [name, value] : agent_env_embedded(db)) setenv(name.c_str(), value.c_str(), 1);
}

bool server_available() { return !server_password().empty(); }

std::string server_password() {
  const char* password = getenv("QUORVANE_TEST_SERVER_PASSWORD");
  return password == nullptr ? "" : password;
}

Rows odbc_query(const std::string& connection_string, const std::string& sql) {
  Connection connection(connection_string);
  return connection.run(sql);
}

void odbc_exec(const std::string& connection_string, const std::string& sql) {
  odbc_query(connection_string, sql);
}

}  // namespace qtest
