// The statement forms the agent runs, on a fresh database with the project's
// schema, as the agent's user, embedded and through the server: auto-commit,
// several statements active on one connection, SQL_NO_DATA for updates that
// change nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/odbc/odbc_handles.h"

namespace qtest {
namespace {

// Runs each statement form against a freshly made database twice, embedded and through a server,
// by making the fixture's parameter a bool. SetUp seeds one access point and its transmit levels
// directly, before the fixture's connection opens. It then connects as the agent's user. Each test
// issues its statements on that one connection and checks committed results through query() and
// scalar(). Server runs are skipped when no server is available.
class OdbcStatements : public ::testing::TestWithParam<bool> {
 protected:
  bool server() const { return GetParam(); }

  void SetUp() override {
    // GTEST_SKIP in SetUp marks the test skipped, and its body does not run.
    if (server() && !server_available())
      GTEST_SKIP()
          << "no Firebird server: scripts/test starts one and sets QUORVANE_TEST_SERVER_PASSWORD";
    // Seeded embedded before the connection: a server holds its file alone.
    db_.exec_all(
        {"INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity, "
         "snmpv3securitylevel) VALUES ('00:11:22:33:44:55', '127.0.0.1', 1, 'public', 1)",
         "INSERT INTO txlevels VALUES ('00:11:22:33:44:55', 1, 2, 3, 4, -5)"});
    std::string cs =
        server() ? server_connection(db_, server_password()) : embedded_connection(db_);
    // Only plain SQL_SUCCESS passes, so a connect that returns warnings fails the test.
    ASSERT_EQ(SQL_SUCCESS, c_.connect(cs)) << describe(c_.diag());
  }

  // Each call uses a new statement handle that is freed on return; with auto-commit on by default,
  // the work is committed by then.
  void run(const std::string& sql) {
    OdbcStatement s(c_);
    SQLRETURN rc = s.exec(sql);
    ASSERT_EQ(SQL_SUCCESS, rc) << sql << "\n" << describe(s.diag());
  }

  // What another connection sees: what has been committed.
  Rows query(const std::string& sql) {
    // Embedded: read through the test database helper.
    if (!server()) return db_.query(sql);
    // Server: opens a new ODBC connection for each query.
    return odbc_query(server_connection(db_, server_password()), sql);
  }
  std::string scalar(const std::string& sql) {
    Rows rows = query(sql);
    // Returns a marker text instead of failing when the result is not exactly one row of one
    // column, and "<null>" for a NULL cell, so the comparison that follows shows the mismatch.
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0].value_or("<null>")
                                                   : "<not one value>";
  }

  TestDatabase db_;
  OdbcConnection c_;
};

TEST_P(OdbcStatements, ClientInsertWithScalarSubqueryGetsIds) {
  // The agent's insert: the id is MAX(id) + 1, NULL on an empty table.
  const char* insert =
      "INSERT INTO clients VALUES ((SELECT MAX(id) FROM clients) + "
      "1,'%s','00:11:22:33:44:55',%d,'%s',"
      "'10.0.0.7',%d,%d,%d,%d,%d,%d,%d,'%s',%d,NULL)";
  char sql[512];
  snprintf(sql, sizeof sql, insert, "laptop", 2, "AA:BB:CC:DD:EE:01", 100, -60, 30, 54, 0, 1, 2,
           "net", 1700000000);
  run(sql);
  snprintf(sql, sizeof sql, insert, "phone", 3, "AA:BB:CC:DD:EE:02", 100, -70, 20, 11, 0, 1, 2,
           "net", 1700000001);
  run(sql);
  // Ordered by id, so the row inserted first comes first.
  Rows rows = query("SELECT id, clientname FROM clients ORDER BY id");
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("1", rows[0][0].value_or("?"));
  EXPECT_EQ("laptop", rows[0][1].value_or("?"));
  EXPECT_EQ("2", rows[1][0].value_or("?"));
}

TEST_P(OdbcStatements, CountIsReadAsLong) {
  run("INSERT INTO clients VALUES "
      "(1,'a','00:11:22:33:44:55',2,'AA:BB:CC:DD:EE:01','10.0.0.7',1,-60,30,54,0,1,2,"
      "'net',1,NULL)");
  OdbcStatement s(c_);
  ASSERT_EQ(SQL_SUCCESS,
            s.exec("SELECT COUNT(*) FROM clients WHERE apmacaddress='00:11:22:33:44:55' AND "
                   "clientmacaddress='AA:BB:CC:DD:EE:01' AND ssid='net'"))
      << describe(s.diag());
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.handle()));
  SQLINTEGER count = -1;
  SQLLEN indicator = 0;
  // COUNT(*) is converted to a 32-bit SQL_C_LONG; ODBC ignores the buffer length for fixed-size C
  // types, hence the 0.
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.handle(), 1, SQL_C_LONG, &count, 0, &indicator));
  EXPECT_EQ(1, count);
  // The aggregate yields one row only, so the next fetch reports SQL_NO_DATA.
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.handle()));
}

TEST_P(OdbcStatements, UpdateWithQuotedNumeralIntoInteger) {
  run("INSERT INTO clients VALUES "
      "(1,'a','00:11:22:33:44:55',2,'AA:BB:CC:DD:EE:01','10.0.0.7',1,-60,30,11,0,1,2,"
      "'net',1,NULL)");
  // datarate gets the quoted text '54' where the insert stored 11. The engine must convert the
  // text to the column's type, so the value reads back as 54.
  run("UPDATE clients SET clientname='b', clientipaddress='10.0.0.8', clientuptime=5, rssi=-61, "
      "snr=29, "
      "datarate='54', dups=1, retries=2, fails=3, readingtimestamp=7 WHERE "
      "apmacaddress='00:11:22:33:44:55' AND "
      "apinterface=2 AND clientmacaddress='AA:BB:CC:DD:EE:01' AND ssid='net'");
  EXPECT_EQ("54", scalar("SELECT datarate FROM clients"));
  EXPECT_EQ("b", scalar("SELECT clientname FROM clients"));
}

TEST_P(OdbcStatements, UpdateMatchingNoRowReturnsNoData) {
  OdbcStatement s(c_);
  // A searched UPDATE that affects no rows answers SQL_NO_DATA, not SQL_SUCCESS; this MAC matches
  // no row, as SetUp seeds only 00:11:22:33:44:55.
  EXPECT_EQ(
      SQL_NO_DATA,
      s.exec("UPDATE accesspoints SET apuptime='1', model='m', firmwareversion='f', timeouts=0, "
             "radio1macaddr='x', radio2macaddr='y', radio1channel=1, radio2channel=2, "
             "radio1ccktxlevel=1, radio1ofdmtxlevel=1, radio2txlevel=1, radio1clienttxlevel=1, "
             "radio2clienttxlevel=1 WHERE apmacaddress='00:00:00:00:00:00'"));
  // No diagnostic record: the agent prints its caption alone.
  EXPECT_TRUE(s.diag().empty()) << describe(s.diag());
  SQLLEN count = -1;
  // SQLRowCount stays valid after SQL_NO_DATA and reports 0.
  ASSERT_EQ(SQL_SUCCESS, SQLRowCount(s.handle(), &count));
  EXPECT_EQ(0, count);
  // An update that changes a row is a plain success.
  OdbcStatement t(c_);
  // No WHERE clause; a count of 1 is expected, so status holds a single row.
  EXPECT_EQ(SQL_SUCCESS, t.exec("UPDATE status set agentversion=28, apcount=2"));
  ASSERT_EQ(SQL_SUCCESS, SQLRowCount(t.handle(), &count));
  EXPECT_EQ(1, count);
  // The diagnostics' header tells the same count.
  SQLLEN diag_count = -1;
  // Record number 0 addresses the diagnostics header; SQL_DIAG_ROW_COUNT is a fixed-size SQLLEN
  // field, so no buffer length is passed.
  ASSERT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, t.handle(), 0, SQL_DIAG_ROW_COUNT,
                                         &diag_count, 0, nullptr));
  EXPECT_EQ(1, diag_count);
  EXPECT_EQ("28", scalar("SELECT agentversion FROM status"));
}

TEST_P(OdbcStatements, ConfigurationAndInventoryReads) {
  OdbcStatement config(c_);
  ASSERT_EQ(SQL_SUCCESS, config.exec("SELECT * FROM configuration")) << describe(config.diag());
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(config.handle()));
  char name[255];
  SQLLEN indicator = 0;
  // SQLGetData null-terminates the text it writes into the 255-byte buffer.
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(config.handle(), 1, SQL_C_CHAR, name, sizeof name, &indicator));
  EXPECT_STREQ("default", name);
  SQLINTEGER thresholds[5] = {0};
  // Columns 3 to 7 land in thresholds[0] to thresholds[4]; for example, column 3 goes to
  // thresholds[0]. Reading in ascending column order keeps within what SQLGetData allows by
  // default.
  for (SQLUSMALLINT col = 3; col <= 7; ++col)
    ASSERT_EQ(SQL_SUCCESS,
              SQLGetData(config.handle(), col, SQL_C_LONG, &thresholds[col - 3], 0, &indicator));
  EXPECT_EQ(-80, thresholds[0]);
  EXPECT_EQ(3, thresholds[4]);

  OdbcStatement aps(c_);
  ASSERT_EQ(
      SQL_SUCCESS,
      aps.exec("SELECT apipaddress, snmpversion, snmpcommunity, setradio2clienttxlevel FROM "
               "accesspoints, txlevels WHERE accesspoints.apmacaddress=txlevels.apmacaddress"))
      << describe(aps.diag());
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(aps.handle()));
  char address[16];
  // setradio2clienttxlevel is the -5 in the last column of the seeded txlevels row, read as a
  // 16-bit SQL_C_SHORT.
  SQLSMALLINT version = 0, level = 0;
  ASSERT_EQ(SQL_SUCCESS,
            SQLGetData(aps.handle(), 1, SQL_C_CHAR, address, sizeof address, &indicator));
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(aps.handle(), 2, SQL_C_SHORT, &version, 0, &indicator));
  // Column 3 is skipped; going from 2 to 4 still reads in ascending order.
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(aps.handle(), 4, SQL_C_SHORT, &level, 0, &indicator));
  EXPECT_STREQ("127.0.0.1", address);
  EXPECT_EQ(1, version);
  EXPECT_EQ(-5, level);
  // Only one access point was seeded, so the join has one row.
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(aps.handle()));
}

// The alert check: a grouped query with integer arithmetic in WHERE stays
// open while lookups and inserts run and commit on the same connection.
TEST_P(OdbcStatements, CursorStaysOpenWhileOtherStatementsCommit) {
  const int now = 1700000600;
  // Three rounds of readings, at now, now-60 and now-120, for each of three stations, all at rssi
  // -85: nine rows, three per station.
  for (int i = 0; i < 3; ++i) {
    for (const char* station : {"AA:BB:CC:DD:EE:01", "AA:BB:CC:DD:EE:02", "AA:BB:CC:DD:EE:03"}) {
      char sql[256];
      snprintf(sql, sizeof sql, "INSERT INTO signals VALUES ('%s','%s',%d,%d,%d)",
               "00:11:22:33:44:55", station, now - 60 * i, -85, 30);
      run(sql);
    }
  }
  OdbcStatement rule(c_);
  char sql[512];
  // With these numbers, WHERE keeps readings with rssi at or below -80 from 1700000600 - 3*60 =
  // 1700000420 on, which covers all nine rows. HAVING then keeps each station whose group holds at
  // least 3, so all three pairs come back.
  snprintf(sql, sizeof sql,
           "SELECT clientmacaddress, apmacaddress FROM signals WHERE rssi <= %d AND "
           "readingtimestamp >= (%d - (%d * "
           "%d)) GROUP BY apmacaddress, clientmacaddress HAVING COUNT(*) >= %d",
           -80, now, 3, 60, 3);
  ASSERT_EQ(SQL_SUCCESS, rule.exec(sql)) << describe(rule.diag());
  int rows = 0;
  // The rule cursor stays open on its own handle while the lookup and insert statements run on the
  // same connection inside the loop.
  while (SQL_SUCCEEDED(SQLFetch(rule.handle()))) {
    // 18 bytes hold a 17-character MAC and its terminator.
    char station[18], ap[18];
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS,
              SQLGetData(rule.handle(), 1, SQL_C_CHAR, station, sizeof station, &indicator));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(rule.handle(), 2, SQL_C_CHAR, ap, sizeof ap, &indicator));
    OdbcStatement lookup(c_);
    snprintf(sql, sizeof sql,
             "SELECT alerttimestamp, acknowledge FROM alerts WHERE stationmacaddress='%s' AND "
             "apmacaddress='%s' "
             "AND alertid=%d",
             station, ap, 1001);
    ASSERT_EQ(SQL_SUCCESS, lookup.exec(sql)) << describe(lookup.diag());
    // No alert exists yet for the pair, so the lookup fetches nothing.
    ASSERT_EQ(SQL_NO_DATA, SQLFetch(lookup.handle()));
    OdbcStatement insert(c_);
    snprintf(sql, sizeof sql, "INSERT INTO alerts VALUES ('%s','%s',%d,%d,%d,0,0)", station, ap,
             1001, now, 0);
    ASSERT_EQ(SQL_SUCCESS, insert.exec(sql)) << describe(insert.diag());
    ++rows;
    // Committed at once: another connection sees the row while the cursor
    // is still open.
    EXPECT_EQ(std::to_string(rows), scalar("SELECT COUNT(*) FROM alerts"));
  }
  // One alert for each of the three stations.
  EXPECT_EQ(3, rows);
}

TEST_P(OdbcStatements, LogInsertKeepsQuotes) {
  // The doubled single quotes are SQL's escape inside a literal; each is stored as one quote.
  run("INSERT INTO logs VALUES (1700000000, 'Timeout: No Response from ''127.0.0.1''')");
  if (server()) return;  // the agent's login may not read the logs
  EXPECT_EQ("Timeout: No Response from '127.0.0.1'", scalar("SELECT logmessage FROM logs"));
}

TEST_P(OdbcStatements, FailedStatementReportsFirebirdError) {
  OdbcStatement s(c_);
  // The agent's user may insert into logs but not read them.
  EXPECT_EQ(SQL_ERROR, s.exec("SELECT * FROM logs"));
  auto records = s.diag();
  // Exactly one diagnostic record is expected; SQLSTATE 28000 is the ODBC class for invalid
  // authorization.
  ASSERT_EQ(1u, records.size()) << describe(records);
  EXPECT_EQ("28000", records[0].state);
  EXPECT_NE(std::string::npos, records[0].message.find("no permission")) << records[0].message;
  OdbcStatement t(c_);
  EXPECT_EQ(SQL_ERROR, t.exec("SELECT nosuchcolumn FROM status"));
  records = t.diag();
  ASSERT_EQ(1u, records.size());
  // 42S22 is the ODBC SQLSTATE for a column that was not found.
  EXPECT_EQ("42S22", records[0].state);
  EXPECT_EQ(335544569, records[0].native);  // isc_dsql_error
}

TEST_P(OdbcStatements, PrepareOnceExecuteTwice) {
  OdbcStatement s(c_);
  std::string sql = "INSERT INTO signals VALUES ('00:11:22:33:44:55','AA:BB:CC:DD:EE:01',1,-50,20)";
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.handle(), reinterpret_cast<SQLCHAR*>(&sql[0]), SQL_NTS));
  SQLSMALLINT columns = -1;
  ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(s.handle(), &columns));
  // An INSERT has no result set, so SQLNumResultCols reports 0 columns right after the prepare.
  EXPECT_EQ(0, columns);
  ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.handle())) << describe(s.diag());
  // The second SQLExecute reruns the prepared INSERT without preparing it again; both rows land,
  // so the count reads 2.
  ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.handle())) << describe(s.diag());
  EXPECT_EQ("2", scalar("SELECT COUNT(*) FROM signals"));
}

// Markers bound once to buffers that the caller rewrites between
// executions: the driver reads them at each SQLExecute. A MERGE reports the
// rows it inserted or updated, and succeeds with 0 when its condition kept
// it from both (Firebird reports it as neither a searched update nor a
// delete, the statements that answer SQL_NO_DATA).
TEST_P(OdbcStatements, MarkersBoundOnceTakeEachExecutionsValues) {
  OdbcStatement s(c_);
  // Six markers: 1 to 3 for the ON condition, the WHEN condition and the SET, and 4 to 6 for the
  // INSERT values, each half in the order mac, interface, rssi.
  std::string sql =
      "MERGE INTO clients c USING rdb$database ON c.clientmacaddress=? "
      "WHEN MATCHED AND c.apinterface=? THEN UPDATE SET rssi=? "
      "WHEN NOT MATCHED THEN INSERT (id, clientmacaddress, apinterface, rssi) "
      "VALUES ((SELECT COALESCE(MAX(id), 0) FROM clients) + 1, ?, ?, ?)";
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.handle(), reinterpret_cast<SQLCHAR*>(&sql[0]), SQL_NTS))
      << describe(s.diag());
  char mac[18] = {0};
  SQLLEN mac_length = 0, no_indicator = 0;
  SQLINTEGER apinterface = 0, rssi = 0;
  // Binds the same three buffers twice, to markers 1 to 3 and 4 to 6, so each execution sends one
  // mac, interface and rssi to both halves of the MERGE.
  for (SQLUSMALLINT first : {1, 4}) {
    // mac_length holds the text's byte count, so the driver sends only that many characters of the
    // 18-byte buffer; no_indicator stays 0, never SQL_NULL_DATA, for the integers.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.handle(), first, SQL_PARAM_INPUT, SQL_C_CHAR,
                                            SQL_VARCHAR, sizeof mac, 0, mac, sizeof mac,
                                            &mac_length));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.handle(), first + 1, SQL_PARAM_INPUT, SQL_C_LONG,
                                            SQL_INTEGER, 0, 0, &apinterface, 0, &no_indicator));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.handle(), first + 2, SQL_PARAM_INPUT, SQL_C_LONG,
                                            SQL_INTEGER, 0, 0, &rssi, 0, &no_indicator));
  }
  struct Row {
    const char* mac;
    SQLINTEGER apinterface, rssi;
    SQLLEN changed;
  };
  // The last row's MAC matches the row inserted second, which has interface 2. WHEN MATCHED AND
  // apinterface=1 fails, and NOT MATCHED does not apply, so the expected count is 0.
  const Row rows[] = {
      {"AA:BB:CC:DD:EE:01", 1, -50, 1},  // inserted
      {"AA:BB:CC:DD:EE:02", 2, -51, 1},  // inserted; a shorter text follows
      {"AA:BB", 1, -52, 1},              // inserted
      {"AA:BB:CC:DD:EE:01", 1, -60, 1},  // updated
      {"AA:BB:CC:DD:EE:02", 1, -61, 0},  // matched, other interface: nothing
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mac);
    // The bound buffer is rewritten in place; after a longer MAC, "AA:BB" leaves old characters
    // behind its terminator, and mac_length keeps them out of the sent value.
    std::strcpy(mac, row.mac);
    mac_length = static_cast<SQLLEN>(std::strlen(row.mac));
    apinterface = row.apinterface;
    rssi = row.rssi;
    // SQL_SUCCESS is expected for every row, including the last, which changes nothing.
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(s.handle())) << describe(s.diag());
    SQLLEN changed = -1;
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(s.handle(), &changed));
    EXPECT_EQ(row.changed, changed);
  }
  // The ids follow COALESCE(MAX(id), 0) + 1, giving 1, 2 and 3 to the three inserts. The update
  // set row 1's rssi to -60, and row 2 kept -51.
  EXPECT_EQ("1 AA:BB:CC:DD:EE:01 1 -60,2 AA:BB:CC:DD:EE:02 2 -51,3 AA:BB 1 -52",
            scalar("SELECT LIST(t, ',') FROM (SELECT id || ' ' || clientmacaddress || ' ' || "
                   "apinterface || ' ' || rssi AS t FROM clients ORDER BY id)"));
}

TEST_P(OdbcStatements, ManualCommitModeRollsBack) {
  // With auto-commit off, run()'s inserts stay in a transaction until SQLEndTran ends it.
  ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c_.handle(), SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
  run("INSERT INTO signals VALUES ('a','b',1,2,3)");
  ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c_.handle(), SQL_ROLLBACK));
  // The rolled-back row is not visible to the reading connection.
  EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM signals"));
  run("INSERT INTO signals VALUES ('a','b',1,2,3)");
  ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c_.handle(), SQL_COMMIT));
  EXPECT_EQ("1", scalar("SELECT COUNT(*) FROM signals"));
}

// false runs the embedded case and true the server case; the name generator gives them the
// suffixes Embedded and Server.
INSTANTIATE_TEST_SUITE_P(Access, OdbcStatements, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Server" : "Embedded";
                         });

}  // namespace
}  // namespace qtest
