// The floor under a collection cycle, for scripts/bench-cycle: the bare work
// a cycle cannot avoid, timed without anything of the agent around it.
//
//   bench-floor snmp     the SNMP requests of a cycle made one client at a
//                        time (status GET, GETBULK walk, one details GET per
//                        client) against the inventory's access points
//   bench-floor sql      the statements a cycle makes one client at a time
//                        (count, update, signals insert, each committed on
//                        its own) for every clients row of the database
//   bench-floor alerts   one evaluation of the alert rules (check_alerts)
//   bench-floor store    the client writes of a cycle as the agent makes
//                        them (update_node_db_entry), for every clients row
//                        of the database with the values it holds
//
// The database comes from the agent's settings (QUORVANE_DB_NAME and the
// others). Prints one line: the seconds taken and what was done.
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent/db/alerts.h"
#include "agent/db/connection.h"
#include "agent/db/inventory.h"
#include "agent/db/persistence.h"
#include "agent/db/sql_text.h"
#include "agent/db/statement.h"
#include "agent/globals.h"
#include "agent/records.h"
#include "agent/snmp/client_table.h"
#include "agent/snmp/pdu.h"
#include "agent/snmp/session.h"
#include "agent/snmp/status.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One GET of the two details columns per client, as the cycle made them.
int details_one_by_one(netsnmp_session* session) {
  int answered = 0;
  node_entry* client = node_list;
  for (int32_t i = 0; i < node_count; ++i, client = client->next) {
    PduPtr request = new_request(SNMP_MSG_GET);
    for (const char* column :
         {".1.3.6.1.4.1.9.9.273.1.2.1.1.13", ".1.3.6.1.4.1.9.9.273.1.2.1.1.16"}) {
      ObjectId id;
      if (!parse_object_id((std::string(column) + client->oid_suffix).c_str(), &id)) continue;
      snmp_add_null_var(request.get(), id.ids, id.length);
    }
    PduPtr response;
    if (send_request(session, std::move(request), &response) == STAT_SUCCESS) ++answered;
  }
  return answered;
}

int bench_snmp() {
  odbc_get_APs();
  int clients = 0, answered = 0;
  Clock::time_point start = Clock::now();
  for (ap_entry* ap = ap_list.get(); ap != nullptr; ap = ap->next.get()) {
    netsnmp_session* session = open_ap_session(ap);
    if (session == nullptr) continue;
    if (get_ap_status(ap, session)) {
      walk_client_table(ap, session);
      clients += node_count;
      answered += details_one_by_one(session);
    }
    close_ap_session(session);
    free_node_list();
    node_count = 0;
  }
  std::printf("%.3f s: %d clients walked, %d details answered\n", seconds_since(start), clients,
              answered);
  return 0;
}

// Runs one statement on its own handle, committed on its own.
bool run(const std::string& sql, bool fetch = false) {
  SQLHSTMT statement = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, db_conn, &statement);
  std::vector<SQLCHAR> text(sql.begin(), sql.end());
  text.push_back('\0');
  bool ok = SQL_SUCCEEDED(SQLExecDirect(statement, text.data(), SQL_NTS));
  if (ok && fetch) ok = SQL_SUCCEEDED(SQLFetch(statement));
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return ok;
}

struct StoredClient {
  std::string ap, mac, ssid;
  int32_t apinterface = 0;
};

int bench_sql() {
  std::vector<StoredClient> clients;
  {
    Statement rows("bench");
    rows.execute("SELECT apmacaddress, clientmacaddress, ssid, apinterface FROM clients",
                 "Error reading clients (bench).");
    while (rows.fetch()) {
      StoredClient client;
      client.ap = rows.get_text(1, 18);
      client.mac = rows.get_text(2, 18);
      client.ssid = rows.get_text(3, 256);
      rows.get_long(4, &client.apinterface);
      clients.push_back(client);
    }
  }
  int failed = 0;
  Clock::time_point start = Clock::now();
  for (const StoredClient& c : clients) {
    std::string ap = sql_quote(c.ap), mac = sql_quote(c.mac), ssid = sql_quote(c.ssid);
    if (!run(format("SELECT COUNT(*) FROM clients WHERE apmacaddress='%s' AND "
                    "clientmacaddress='%s' AND ssid='%s'",
                    ap.c_str(), mac.c_str(), ssid.c_str()),
             true)) {
      ++failed;
    }
    if (!run(format("UPDATE clients SET clientname='%s', clientipaddress='%s', clientuptime=%d, "
                    "rssi=%d, snr=%d, datarate='%d', dups=%d, retries=%d, fails=%d, "
                    "readingtimestamp=%d WHERE apmacaddress='%s' AND apinterface=%d AND "
                    "clientmacaddress='%s' AND ssid='%s'",
                    "bench-host", "10.0.0.1", 60, -50, 30, 54, 0, 0, 0, get_time(), ap.c_str(),
                    c.apinterface, mac.c_str(), ssid.c_str()))) {
      ++failed;
    }
    if (!run(format("INSERT INTO signals VALUES ('%s','%s',%d,%d,%d)", ap.c_str(), mac.c_str(),
                    get_time(), -50, 30))) {
      ++failed;
    }
  }
  std::printf("%.3f s: %zu clients, 3 statements each, %d failed\n", seconds_since(start),
              clients.size(), failed);
  return failed == 0 ? 0 : 1;
}

int bench_store() {
  std::vector<std::string> aps;
  {
    Statement rows("bench");
    rows.execute("SELECT DISTINCT apmacaddress FROM clients", "Error reading clients (bench).");
    while (rows.fetch()) aps.push_back(rows.get_text(1, 18));
  }
  double seconds = 0;
  int32_t clients = 0;
  for (const std::string& ap : aps) {
    {
      Statement rows("bench");
      rows.execute("SELECT clientmacaddress, ssid, apinterface, clientname, clientipaddress, "
                   "clientuptime, rssi, snr, datarate, dups, retries, fails, "
                   "COALESCE(reporteddatarate, 2 * datarate) FROM clients WHERE "
                   "apmacaddress = '" + sql_quote(ap) + "'",
                   "Error reading clients (bench).");
      while (rows.fetch()) {
        new_node_entry();
        node_entry* node = node_list;
        node->clientmacaddress = rows.get_text(1, 18);
        node->ssid = rows.get_text(2, 256);
        rows.get_long(3, &node->apinterface);
        node->clientname = rows.get_text(4, 256);
        node->clientipaddress = rows.get_text(5, 16);
        for (auto [column, field] : {std::pair{6, &node->clientuptime}, {7, &node->rssi},
                                     {8, &node->snr}, {9, &node->datarate}, {10, &node->dups},
                                     {11, &node->retries}, {12, &node->fails}}) {
          rows.get_long(static_cast<SQLUSMALLINT>(column), field);
        }
        int32_t reported = 0;
        rows.get_long(13, &reported);
        node->reporteddatarate = reported;
        node->details_read = true;
      }
    }
    advance_node_cursor();
    clients += node_count;
    Clock::time_point start = Clock::now();
    update_node_db_entry(ap, node_count, get_time());
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    free_node_list();
    node_count = 0;
  }
  std::printf("%.3f s: the writes of %d clients, as a cycle makes them\n", seconds, clients);
  return 0;
}

int bench_alerts() {
  odbc_get_config();
  Clock::time_point start = Clock::now();
  check_alerts();
  std::printf("%.3f s: one evaluation of the alert rules\n", seconds_since(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s snmp|sql|alerts|store\n", argv[0]);
    return 2;
  }
  if (!odbc_connect(&db_env, &db_conn)) return 1;
  int status = 2;
  if (std::strcmp(argv[1], "snmp") == 0) status = bench_snmp();
  if (std::strcmp(argv[1], "sql") == 0) status = bench_sql();
  if (std::strcmp(argv[1], "alerts") == 0) status = bench_alerts();
  if (std::strcmp(argv[1], "store") == 0) status = bench_store();
  odbc_disconnect(db_env, db_conn);
  return status;
}
