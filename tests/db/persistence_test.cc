// Polled access point state and clients into the database.
#include "agent/db/persistence.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/byte_codec.h"
#include "agent/spool.h"
#include "tests/db/db_fixture.h"

namespace {

constexpr const char kApMac[] = "00:1A:2B:3C:4D:03";
// Column order that tests index into: 0 is id, 1 clientname, 4 clientmacaddress, 7 rssi, 9
// datarate, 13 ssid and 14 readingtimestamp. The trailing space lets a WHERE clause be appended
// directly.
constexpr const char kClientColumns[] =
    "SELECT id, clientname, apmacaddress, apinterface, clientmacaddress, clientipaddress, "
    "clientuptime, rssi, snr, datarate, dups, retries, fails, ssid, readingtimestamp "
    "FROM clients ";

// Each test starts from the base database fixture plus one inventory access point with MAC kApMac,
// which every write in these tests names.
class PersistenceTest : public AgentDatabaseTest {
 protected:
  void SetUp() override {
    AgentDatabaseTest::SetUp();
    // The row starts with a NULL model, which the mismatched-MAC test relies on to show that
    // nothing was written.
    add_access_point(kApMac, "127.0.0.1");
  }

  static node_entry* add_client(const std::string& mac, const std::string& ssid, int apinterface,
                                int rssi) {
    new_node_entry();
    node_entry* node = node_list;
    node->clientmacaddress = mac;
    node->ssid = ssid;
    node->apinterface = apinterface;
    node->clientname = "host-" + mac.substr(15);
    node->clientipaddress = "192.168.1." + mac.substr(15);
    node->clientuptime = 3600;
    node->rssi = rssi;
    node->snr = 30;
    node->datarate = 54;
    node->dups = 1;
    node->retries = 2;
    node->fails = 3;
    node->details_read = true;
    return node;
  }

  // Returns the single value a query yields, as text; used for counts and for LIST aggregates that
  // fold several rows into one string.
  std::string count(const std::string& sql) const { return db_.scalar(sql); }
};

TEST_F(PersistenceTest, AccessPointRowTakesEveryPolledFieldAndResetsTimeouts) {
  // A nonzero count makes the reset to "0" observable.
  db_.exec(std::string("UPDATE accesspoints SET timeouts = 3 WHERE apmacaddress='") + kApMac + "'");
  new_ap_entry();
  ap_entry* ap = ap_list.get();
  ap->apmacaddress = kApMac;
  ap->radio1macaddr = "00:1A:2B:3C:4D:01";
  ap->radio2macaddr = "00:1A:2B:3C:4D:02";
  ap->apuptime = "4294967";
  // The quotes must survive the quoting of the UPDATE statement.
  ap->model = "AIR-AP1242AG-'E'-K9";
  ap->firmwareversion = std::string(600, 'f');  // pushes the statement far past 511 characters
  ap->radio1channel = 6;
  ap->radio2channel = 161;
  ap->radio1ccktxlevel = -1;
  ap->radio1ofdmtxlevel = 7;
  ap->radio2txlevel = 5;
  ap->radio1clienttxlevel = 20;
  ap->radio2clienttxlevel = 17;
  // captured returns what the lambda wrote to stdout and stderr; an empty err means the driver
  // reported no diagnostics.
  auto [out, err] = captured([&] { update_ap_entries(ap); });
  EXPECT_EQ(err, "");
  qtest::Rows rows = db_.query(
      "SELECT apuptime, model, firmwareversion, timeouts, radio1macaddr, radio2macaddr, "
      "radio1channel, radio2channel, radio1ccktxlevel, radio1ofdmtxlevel, radio2txlevel, "
      "radio1clienttxlevel, radio2clienttxlevel FROM accesspoints");
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::string> expected = {"4294967",
                                             "AIR-AP1242AG-'E'-K9",
                                             std::string(600, 'f'),
                                             "0",
                                             "00:1A:2B:3C:4D:01",
                                             "00:1A:2B:3C:4D:02",
                                             "6",
                                             "161",
                                             "-1",
                                             "7",
                                             "5",
                                             "20",
                                             "17"};
  // Streaming i makes a failure name the column index.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(*rows[0][i], expected[i]) << i;
}

// The MAC match is case-sensitive: a lower-case MAC updates no row. That is reported on stderr,
// nothing goes to stdout, and the model stays NULL.
TEST_F(PersistenceTest, AccessPointReportingAnotherMacChangesNoRow) {
  new_ap_entry();
  ap_list->apmacaddress = "00:1a:2b:3c:4d:03";  // the inventory holds upper case
  ap_list->model = "changed";
  auto [out, err] = captured([] { update_ap_entries(ap_list.get()); });
  EXPECT_EQ(err,
            "\nThe driver reported the following diagnostics while running Error updating APs "
            "(update_ap_entries).\n\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM accesspoints WHERE model IS NULL"), "1");
}

// New ids follow the largest id in the whole table, including rows of other access points. Here
// that is 41, so the two new clients get 42 and 43. Each write also adds one row to signals.
TEST_F(PersistenceTest, NewClientsAreInsertedKnownOnesUpdatedEachWithOneReading) {
  // Another access point's client holds the largest id so far.
  db_.exec(
      "INSERT INTO clients VALUES (41, 'old', 'AA', 1, 'BB', '', 0, 0, 0, 0, 0, 0, 0, 'x', 0, 0)");
  add_client("00:00:00:00:00:0A", "lab", 1, -60);
  // A 700-character name and an apostrophe in the ssid must both be stored intact.
  add_client("00:00:00:00:00:0B", "it's guest", 2, -85)->clientname = std::string(700, 'n');
  update_node_db_entry(kApMac, node_count, clock_.now());

  qtest::Rows rows = db_.query(std::string(kClientColumns) + "WHERE id <> 41 ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  // The cursor is on the client appended last, so it is stored first.
  EXPECT_EQ(*rows[0][0], "42");
  EXPECT_EQ(*rows[0][4], "00:00:00:00:00:0B");
  EXPECT_EQ(*rows[0][1], std::string(700, 'n'));
  EXPECT_EQ(*rows[0][13], "it's guest");
  EXPECT_EQ(*rows[1][0], "43");
  const std::vector<std::string> second = {
      "43", "host-0A", kApMac, "1",  "00:00:00:00:00:0A", "192.168.1.0A", "3600", "-60", "30", "54",
      "1",  "2",       "3",    "lab"};
  for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(*rows[1][i], second[i]) << i;
  // readingtimestamp is the time passed to update_node_db_entry.
  EXPECT_EQ(*rows[1][14], std::to_string(clock_.now()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM signals"), "2");

  // Next cycle: the same clients with new values keep their ids.
  clock_.advance(60);
  // 0B was added after 0A and is at the head, so next is 0A.
  node_list->next->rssi = -70;  // client 0A
  node_list->next->clientname = "renamed";
  node_list->next->datarate = 27;
  update_node_db_entry(kApMac, node_count, clock_.now());
  rows = db_.query(std::string(kClientColumns) + "WHERE clientmacaddress='00:00:00:00:00:0A'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][0], "43");
  EXPECT_EQ(*rows[0][1], "renamed");
  EXPECT_EQ(*rows[0][7], "-70");
  EXPECT_EQ(*rows[0][9], "27");
  EXPECT_EQ(*rows[0][14], std::to_string(clock_.now()));
  // 41 plus the two clients: a known client is updated in place, not inserted again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), "3");
  EXPECT_EQ(count("SELECT COUNT(*) FROM signals WHERE clientmacaddress='00:00:00:00:00:0A'"), "2");
  // Each cycle adds a reading per client, and this one carries the advanced time. The minimum of
  // -60 and -70 is -70.
  EXPECT_EQ(count("SELECT MAX(readingtimestamp) FROM signals"), std::to_string(clock_.now()));
  EXPECT_EQ(count("SELECT MIN(rssi) FROM signals WHERE clientmacaddress='00:00:00:00:00:0A'"),
            "-70");
}

TEST_F(PersistenceTest, ReportedDataRateIsKeptBesideTheHalvedOneAndNullWhereUnknown) {
  // 11 (5.5 Mb/s) and 108 (54 Mb/s) as reported; a client spooled by an
  // agent that did not keep the reported rate has none.
  add_client("00:00:00:00:00:0A", "lab", 1, -60)->reporteddatarate = 11;
  // node_list is the client just added, 0A, so its stored rate becomes 5 instead of the 54 that
  // add_client sets.
  node_list->datarate = 5;
  add_client("00:00:00:00:00:0B", "lab", 1, -60)->reporteddatarate = 108;
  // No reported rate is set for this client, so the column stays NULL.
  add_client("00:00:00:00:00:0C", "lab", 1, -60);
  update_node_db_entry(kApMac, node_count, clock_.now());
  const char* stored =
      "SELECT LIST(clientmacaddress || '=' || datarate || '/' || COALESCE(reporteddatarate, 'null'), ' ') "
      "FROM (SELECT * FROM clients ORDER BY clientmacaddress)";
  // Each entry reads mac=datarate/reporteddatarate, with null for a missing reported rate, sorted
  // by MAC and separated by spaces.
  EXPECT_EQ(count(stored), "00:00:00:00:00:0A=5/11 00:00:00:00:00:0B=54/108 00:00:00:00:00:0C=54/null");

  // Known clients: the update replaces it, with or without their details.
  node_entry* c = node_list;  // 0C, appended last
  node_entry* a = c->next;
  a->reporteddatarate = 13;
  a->datarate = 6;
  a->details_read = false;
  // c is 0C, which had no reported rate; the update gives it one.
  c->reporteddatarate = 2;
  c->datarate = 1;
  update_node_db_entry(kApMac, node_count, clock_.now());
  EXPECT_EQ(count(stored), "00:00:00:00:00:0A=6/13 00:00:00:00:00:0B=54/108 00:00:00:00:00:0C=1/2");
}

// A spooled cycle keeps each client's reported rate; one spooled by an agent
// that did not keep it (a file of the same format without it) is still
// written, with no reported rate.
TEST_F(PersistenceTest, SpooledClientsKeepTheirReportedRateAndEarlierFilesStillRead) {
  add_client("00:00:00:00:00:0A", "lab", 1, -60)->reporteddatarate = 11;
  node_list->datarate = 5;
  // Records this cycle's clients write in the current format before the in-memory list is cleared.
  RecordedCycle recorded("0000000001-1", clock_.now());
  recorded.clients(kApMac, node_count, clock_.now());
  // Clearing the list and count leaves the decoded cycles as the only source of writes.
  free_node_list();
  node_count = 0;

  // A clients write in the earlier layout, built field by field; it is embedded as text in the
  // outer record assembled below.
  ByteWriter earlier_writes;  // one clients write, its client without the rate
  earlier_writes.number(3);
  earlier_writes.number(clock_.now());
  earlier_writes.text(kApMac);
  earlier_writes.number(1);
  for (const char* text : {"old-agent", "00:00:00:00:00:0B", "lab", "10.0.0.2", ".1.3.108.97.98.0.0.0.0.0.11"})
    earlier_writes.text(text);
  for (int32_t number : {1, 60, -61, 30, 5, 0, 0, 0, 1}) earlier_writes.number(number);
  ByteWriter earlier;
  earlier.number(0x51530001);
  earlier.text("0000000002-1");
  for (int32_t number : {static_cast<int32_t>(clock_.now()), static_cast<int32_t>(clock_.now()), 1, 1})
    earlier.number(number);
  earlier.text(earlier_writes.bytes());

  // Both records must decode, and each is written in turn like a live cycle.
  for (const std::string& bytes : {recorded.encode(), earlier.bytes()}) {
    RecordedCycle cycle;
    ASSERT_TRUE(RecordedCycle::decode(bytes, &cycle));
    cycle.write();
  }
  // The current record keeps 11, while the earlier one's client comes back with a NULL reported
  // rate.
  EXPECT_EQ(count("SELECT LIST(clientname || '=' || datarate || '/' || COALESCE(reporteddatarate, 'null'), ' ') "
                  "FROM (SELECT * FROM clients ORDER BY clientmacaddress)"),
            "host-0A=5/11 old-agent=5/null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM signals"), "2");
}

TEST_F(PersistenceTest, KnownClientWhoseDetailsWereNotReadKeepsItsNameAndAddress) {
  add_client("00:00:00:00:00:0A", "lab", 1, -60);
  update_node_db_entry(kApMac, node_count, clock_.now());
  // The next cycle could not read its details: they stay empty in the record.
  node_list->details_read = false;
  node_list->clientname.clear();
  node_list->clientipaddress.clear();
  node_list->rssi = -70;
  node_list->fails = 9;
  update_node_db_entry(kApMac, node_count, clock_.now());
  EXPECT_EQ(count("SELECT clientname || ' ' || clientipaddress || ' ' || rssi || ' ' || fails "
                  "FROM clients"),
            "host-0A 192.168.1.0A -70 9");
  // The reading carries the new rssi even though the name was kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM signals WHERE rssi = -70"), "1");
  // A new client has nothing stored to keep: it is stored with empty ones.
  add_client("00:00:00:00:00:0B", "lab", 1, -60)->details_read = false;
  node_list->clientname.clear();
  node_list->clientipaddress.clear();
  // The count of 1 covers the new client, which is at the head of the list.
  update_node_db_entry(kApMac, 1, clock_.now());
  EXPECT_EQ(count("SELECT '[' || clientname || clientipaddress || ']' FROM clients "
                  "WHERE clientmacaddress = '00:00:00:00:00:0B'"),
            "[]");
}

// One failing insert does not stop the others. Its client's reading is still stored, so signals
// gets three rows.
TEST_F(PersistenceTest, FailedStatementFailsAloneAndTheOthersAreStored) {
  add_client("00:00:00:00:00:0A", "lab", 1, -60);
  // An address too long for its column: this client's insert fails.
  add_client("00:00:00:00:00:0B", "lab", 1, -61)->clientipaddress = std::string(20, '9');
  add_client("00:00:00:00:00:0C", "lab", 1, -62);
  auto [out, err] = captured([&] { update_node_db_entry(kApMac, node_count, clock_.now()); });
  EXPECT_EQ(err,
            "\nThe driver reported the following diagnostics while running Error writing log to "
            "DB (update_node_db_entry).\n\n");
  // stdout has the message followed by SQLSTATE 22001, string data right truncation.
  EXPECT_NE(out.find("Error writing log to DB (update_node_db_entry).\n22001:1:"),
            std::string::npos)
      << out;
  EXPECT_EQ(count("SELECT LIST(clientmacaddress) FROM (SELECT clientmacaddress FROM clients "
                  "ORDER BY 1)"),
            "00:00:00:00:00:0A,00:00:00:00:00:0C");
  EXPECT_EQ(count("SELECT COUNT(*) FROM signals"), "3");
}

TEST_F(PersistenceTest, FirstClientOfEmptyTableGetsAnId) {
  add_client("00:00:00:00:00:0A", "lab", 1, -60);
  update_node_db_entry(kApMac, node_count, clock_.now());
  // With no rows there is no largest id, and the first client still gets id 1.
  EXPECT_EQ(count("SELECT id FROM clients"), "1");
}

// One MAC under two ssids is two clients: two rows and two readings.
TEST_F(PersistenceTest, ClientUnderTwoSsidsIsTwoRows) {
  add_client("00:00:00:00:00:0A", "lab", 1, -60);
  add_client("00:00:00:00:00:0A", "guest", 1, -60);
  update_node_db_entry(kApMac, node_count, clock_.now());
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), "2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM signals"), "2");
}

// A row for the MAC on another interface makes the client known, so no insert is done. The update
// then matches no row, and the driver reports it on stderr. The stored row keeps interface 1 and
// rssi -60, while the reading is still added.
TEST_F(PersistenceTest, ClientOnOtherRadioCountsAsKnownButItsUpdateChangesNothing) {
  add_client("00:00:00:00:00:0A", "lab", 1, -60);
  update_node_db_entry(kApMac, node_count, clock_.now());
  node_list->apinterface = 2;
  node_list->rssi = -50;
  auto [out, err] = captured([&] { update_node_db_entry(kApMac, node_count, clock_.now()); });
  EXPECT_EQ(err,
            "\nThe driver reported the following diagnostics while running Error writing log to "
            "DB (update_node_db_entry).\n\n");
  EXPECT_EQ(count("SELECT apinterface || ':' || rssi FROM clients"), "1:-60");
  EXPECT_EQ(count("SELECT COUNT(*) FROM signals"), "2");
}

// With two rows for one client, a message goes to the logs table, not stderr. Neither row changes,
// since both keep rssi -1, and only the reading is stored.
TEST_F(PersistenceTest, ClientWithTwoRowsIsLoggedAndLeftAlone) {
  // The second row on the client's interface, or on another one.
  for (int other_interface : {1, 2}) {
    // Labels failures with the interface of the second row.
    SCOPED_TRACE(other_interface);
    db_.exec("DELETE FROM clients");
    db_.exec("DELETE FROM signals");
    db_.exec("DELETE FROM logs");
    for (int id : {1, 2}) {
      db_.exec("INSERT INTO clients VALUES (" + std::to_string(id) + ", 'dup', '" + kApMac +
               "', " + std::to_string(id == 1 ? 1 : other_interface) +
               ", '00:00:00:00:00:0A', '', 0, -1, 0, 0, 0, 0, 0, 'lab', 0, 0)");
    }
    add_client("00:00:00:00:00:0A", "lab", 1, -60);
    auto [out, err] = captured([&] { update_node_db_entry(kApMac, node_count, clock_.now()); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(count("SELECT logmessage FROM logs"),
              "There are 2 or more entries for this client: 00:00:00:00:00:0A");
    EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE rssi = -1"), "2");
    EXPECT_EQ(count("SELECT COUNT(*) FROM signals"), "1");
    free_node_list();
    // Each pass clears the tables and the node list, so it starts from the same state.
    node_count = 0;
  }
}

TEST_F(PersistenceTest, ClientWhoseWriteFailsStillGetsItsReading) {
  // Without read access the client's write fails; nothing is guessed.
  db_.exec("REVOKE SELECT ON clients FROM USER quorvaneagent");
  odbc_disconnect(db_env, db_conn);
  // odbc_connect returns 1 on success.
  ASSERT_EQ(odbc_connect(&db_env, &db_conn), 1);
  add_client("00:00:00:00:00:0A", "lab", 1, -60);
  auto [out, err] = captured([&] { update_node_db_entry(kApMac, node_count, clock_.now()); });
  EXPECT_NE(err.find("Error writing log to DB (update_node_db_entry)."), std::string::npos) << err;
  // The failed read is reported only as the write error.
  EXPECT_EQ(err.find("Error getting stuff (update_node_db_entry)."), std::string::npos) << err;
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), "0");
  // No client row can be written, but the reading still is.
  EXPECT_EQ(count("SELECT COUNT(*) FROM signals"), "1");
}

TEST_F(PersistenceTest, NoClientsNoStatements) {
  update_node_db_entry(kApMac, 0, clock_.now());
  // A count of zero writes no reading.
  EXPECT_EQ(count("SELECT COUNT(*) FROM signals"), "0");
}

}  // namespace
