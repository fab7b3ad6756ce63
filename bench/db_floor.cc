// The database floor under a collection cycle, for scripts/bench-cycle:
// the attach alone, then the rows a cycle writes (one clients row and one
// signals row per client) as prepared INSERTs with parameters bound once,
// in one transaction, through the same ODBC driver as the agent.
//
//   bench-db-floor CLIENTS
//
// The connection comes from the agent's settings in the environment
// (QUORVANE_DB_DRIVER, QUORVANE_DB_NAME, QUORVANE_DB_USER,
// QUORVANE_DB_PASSWORD); the database should be a fresh one, since the
// clients rows are inserted. Prints two lines:
//   attach SECONDS
//   rows ROWS SECONDS
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Prints the diagnostics of a failed call and ends the run.
[[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE handle, const char* step) {
  std::fprintf(stderr, "bench-db-floor: %s failed\n", step);
  SQLCHAR state[6], text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text,
                                                        sizeof text, &length));
       ++i) {
    std::fprintf(stderr, "  %s %s\n", state, text);
  }
  std::exit(1);
}

void check(SQLRETURN result, SQLSMALLINT type, SQLHANDLE handle, const char* step) {
  if (!SQL_SUCCEEDED(result)) fail(type, handle, step);
}

// One prepared statement whose parameters point at fixed buffers.
class Prepared {
 public:
  Prepared(SQLHDBC connection, const char* sql) {
    check(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_), SQL_HANDLE_DBC, connection,
          "SQLAllocHandle");
    check(SQLPrepare(handle_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS),
          SQL_HANDLE_STMT, handle_, sql);
  }
  ~Prepared() { SQLFreeHandle(SQL_HANDLE_STMT, handle_); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  void bind_integer(SQLUSMALLINT number, SQLINTEGER* value) {
    check(SQLBindParameter(handle_, number, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, value,
                           0, nullptr),
          SQL_HANDLE_STMT, handle_, "SQLBindParameter");
  }
  // A text parameter of at most `capacity` characters; `length` holds the
  // current length (SQL_NTS for a terminated text).
  void bind_text(SQLUSMALLINT number, char* buffer, SQLULEN capacity, SQLSMALLINT sql_type) {
    check(SQLBindParameter(handle_, number, SQL_PARAM_INPUT, SQL_C_CHAR, sql_type, capacity, 0,
                           buffer, static_cast<SQLLEN>(capacity + 1), &nts_),
          SQL_HANDLE_STMT, handle_, "SQLBindParameter");
  }
  void execute() { check(SQLExecute(handle_), SQL_HANDLE_STMT, handle_, "SQLExecute"); }

 private:
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
  SQLLEN nts_ = SQL_NTS;
};

}  // namespace

int main(int argc, char** argv) {
  long clients = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (clients <= 0 || clients > 1000000) {
    std::fprintf(stderr, "usage: %s CLIENTS\n", argv[0]);
    return 2;
  }
  std::string connection_string =
      "DRIVER=" + setting("QUORVANE_DB_DRIVER", "Firebird/InterBase(r) driver for QuorvaneMonitor") +
      ";DBNAME=" + setting("QUORVANE_DB_NAME", "quorvanemonitor") +
      ";UID=" + setting("QUORVANE_DB_USER", "quorvaneagent") +
      ";PWD=" + setting("QUORVANE_DB_PASSWORD", "");

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);

  Clock::time_point start = Clock::now();
  std::string text = connection_string;
  check(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(&text[0]), SQL_NTS, nullptr, 0,
                         nullptr, SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
  std::printf("attach %.3f\n", seconds_since(start));
  // The password is not needed again.
  std::memset(&text[0], 0, text.size());
  std::memset(&connection_string[0], 0, connection_string.size());

  start = Clock::now();
  check(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                          0),
        SQL_HANDLE_DBC, dbc, "SQLSetConnectAttr");
  {
    Prepared client(dbc,
                    "INSERT INTO clients (id, clientname, apmacaddress, apinterface, "
                    "clientmacaddress, clientipaddress, clientuptime, rssi, snr, datarate, dups, "
                    "retries, fails, ssid, readingtimestamp, reporteddatarate) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Prepared signal(dbc,
                    "INSERT INTO signals (apmacaddress, clientmacaddress, readingtimestamp, rssi, "
                    "snr) VALUES (?, ?, ?, ?, ?)");
    char name[64], ap[18], mac[18], address[16], ssid[16];
    SQLINTEGER id = 0, interface = 0, uptime = 0, rssi = 0, snr = 0, rate = 0, reported = 0, dups = 0,
               retries = 0, fails = 0, now = static_cast<SQLINTEGER>(std::time(nullptr));
    client.bind_integer(1, &id);
    client.bind_text(2, name, sizeof name - 1, SQL_LONGVARCHAR);
    client.bind_text(3, ap, sizeof ap - 1, SQL_VARCHAR);
    client.bind_integer(4, &interface);
    client.bind_text(5, mac, sizeof mac - 1, SQL_VARCHAR);
    client.bind_text(6, address, sizeof address - 1, SQL_VARCHAR);
    SQLINTEGER* numbers[] = {&uptime, &rssi, &snr, &rate, &dups, &retries, &fails};
    for (SQLUSMALLINT i = 0; i < 7; ++i) client.bind_integer(static_cast<SQLUSMALLINT>(7 + i), numbers[i]);
    client.bind_text(14, ssid, sizeof ssid - 1, SQL_VARCHAR);
    client.bind_integer(15, &now);
    client.bind_integer(16, &reported);
    signal.bind_text(1, ap, sizeof ap - 1, SQL_VARCHAR);
    signal.bind_text(2, mac, sizeof mac - 1, SQL_VARCHAR);
    signal.bind_integer(3, &now);
    signal.bind_integer(4, &rssi);
    signal.bind_integer(5, &snr);

    for (long i = 0; i < clients; ++i) {
      // Values of the shape and spread of the simulated access points' clients.
      int access_point = i % 2 == 0 ? 1 : 2;
      long n = i / 2;
      id = static_cast<SQLINTEGER>(i + 1);
      std::snprintf(name, sizeof name, "host-%d-%ld", access_point, n);
      std::snprintf(ap, sizeof ap, "00:3A:99:%s:00:03", access_point == 1 ? "A1" : "B2");
      std::snprintf(mac, sizeof mac, "02:%02X:%02lX:%02lX:%02lX:5E", access_point,
                    (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
      std::snprintf(address, sizeof address, "10.%d.%ld.%ld", access_point, (n >> 8) & 0xFF,
                    n & 0xFF);
      std::snprintf(ssid, sizeof ssid, "%s", n % 3 == 0 ? "lab" : n % 3 == 1 ? "guest" : "corp");
      interface = n % 2 + 1;
      uptime = static_cast<SQLINTEGER>(60 + n);
      rssi = static_cast<SQLINTEGER>(-40 - n % 55);
      snr = static_cast<SQLINTEGER>(n % 46);
      reported = static_cast<SQLINTEGER>(12 + n % 97);
      rate = reported / 2;
      dups = static_cast<SQLINTEGER>(n % 7);
      retries = static_cast<SQLINTEGER>(n % 31);
      fails = static_cast<SQLINTEGER>(n % 5);
      client.execute();
      signal.execute();
    }
  }
  check(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc, "SQLEndTran");
  std::printf("rows %ld %.3f\n", 2 * clients, seconds_since(start));
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
