#include "tests/support/database.h"

#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "tests/support/process.h"

namespace qtest {

namespace {

std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {0};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message,
                                     &length))) {
      break;
    }
    text += std::string(reinterpret_cast<char*>(state)) + ":" + std::to_string(native) + ":" +
            reinterpret_cast<char*>(message) + "\n";
  }
  return text;
}

// One connection for the life of the object.
class Connection {
 public:
  explicit Connection(const std::string& connection_string) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::string text = connection_string;
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                    nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      std::string why = diagnostics(SQL_HANDLE_DBC, dbc_);
      release();
      throw std::runtime_error("cannot connect: " + why);
    }
    connected_ = true;
  }
  ~Connection() { release(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Rows run(const std::string& sql) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    std::unique_ptr<void, void (*)(void*)> guard(
        stmt, [](void* h) { SQLFreeHandle(SQL_HANDLE_STMT, h); });
    std::string text = sql;
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      throw std::runtime_error("statement failed: " + sql + "\n" +
                               diagnostics(SQL_HANDLE_STMT, stmt));
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    Rows rows;
    if (columns == 0) return rows;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
      Row row;
      for (SQLUSMALLINT column = 1; column <= columns; ++column)
        row.push_back(text_of(stmt, column));
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  // The whole value, fetched in pieces as long as the driver cuts it.
  static std::optional<std::string> text_of(SQLHSTMT stmt, SQLUSMALLINT column) {
    std::string value;
    while (true) {
      char buffer[4096];
      SQLLEN indicator = 0;
      SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        throw std::runtime_error("SQLGetData failed: " + diagnostics(SQL_HANDLE_STMT, stmt));
      }
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      size_t got = (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))
                       ? sizeof buffer - 1
                       : static_cast<size_t>(indicator);
      value.append(buffer, got);
      if (rc == SQL_SUCCESS) break;
    }
    return value;
  }

  void release() {
    if (connected_) SQLDisconnect(dbc_);
    connected_ = false;
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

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
  RunResult created = run({source_dir() + "/scripts/create-db", path_});
  if (created.exit_status != 0) {
    throw std::runtime_error("scripts/create-db failed: " + created.out + created.err);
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
