// Daemon cycles end to end: real agent binary, real database, simulated
// access points.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "tests/e2e/agent_tree.h"
#include "tests/support/database.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/snmpsim.h"

namespace {

using e2e::Access;
using e2e::AgentTree;
using e2e::InventoryAp;
using e2e::kAp1Mac;
using e2e::kAp2Mac;
using e2e::v2c_ap;
using e2e::v3_ap;

// One row as "column=value" pairs, NULL shown as "NULL".
std::map<std::string, std::string> row_of(const qtest::TestDatabase& db, const std::string& columns,
                                          const std::string& from_where) {
  // The query is built by pasting, so from_where carries the table name and its whole WHERE
  // clause.
  qtest::Rows rows = db.query("SELECT " + columns + " FROM " + from_where);
  // EXPECT rather than ASSERT lets the test go on; with zero or several rows the caller gets an
  // empty map, which then fails its own comparisons.
  EXPECT_EQ(rows.size(), 1u) << from_where;
  std::map<std::string, std::string> named;
  if (rows.size() != 1) return named;
  // Each value is named by walking the comma-separated column list in step with the row's cells.
  // For "apuptime, model": the first pass finds the comma at 8 and takes "apuptime"; the second
  // finds none and takes " model", then trims it to "model".
  size_t start = 0;
  for (size_t i = 0; i < rows[0].size(); ++i) {
    size_t comma = columns.find(',', start);
    std::string name =
        columns.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Only leading spaces are trimmed, so the column lists must put spaces after commas, never
    // before them.
    name.erase(0, name.find_first_not_of(' '));
    // A real NULL and the text "NULL" look the same in the map.
    named[name] = rows[0][i].value_or("NULL");
    start = comma == std::string::npos ? columns.size() : comma + 1;
  }
  return named;
}

// Must name exactly the keys of the maps in check_two_access_points_polled, since those maps are
// compared whole.
constexpr const char kApColumns[] =
    "apuptime, model, firmwareversion, timeouts, radio1macaddr, radio2macaddr, radio1channel, "
    "radio2channel, radio1ccktxlevel, radio1ofdmtxlevel, radio2txlevel, radio1clienttxlevel, "
    "radio2clienttxlevel";
// Includes id and readingtimestamp, which the laptop check skips because it compares only the keys
// it lists.
constexpr const char kClientColumns[] =
    "id, clientname, apinterface, clientipaddress, clientuptime, rssi, snr, datarate, dups, "
    "retries, fails, ssid, readingtimestamp";

// Each test gets a fresh database and a fixed clock that the started agents read their time from.
class CycleTest : public ::testing::Test {
 protected:
  // The MAC is pasted into the SQL as given, letter case included.
  std::map<std::string, std::string> ap_row(const std::string& mac) {
    return row_of(db_, kApColumns, "accesspoints WHERE apmacaddress='" + mac + "'");
  }
  // Clients are keyed on both MAC and SSID, because one client under two SSIDs is stored as two
  // rows.
  std::map<std::string, std::string> client_row(const std::string& mac, const std::string& ssid) {
    // The SSID is pasted raw, so a quote in it must already be doubled by the caller.
    return row_of(db_, kClientColumns,
                  "clients WHERE clientmacaddress='" + mac + "' AND ssid='" + ssid + "'");
  }
  std::string scalar(const std::string& sql) { return db_.scalar(sql); }

  // Whole-map equality means a missing, extra or NULL column fails here, with the agent's stderr
  // shown.
  void check_two_access_points_polled(AgentTree& agent) {
    std::map<std::string, std::string> ap1 = {{"apuptime", "1234567"},
                                              {"model", "AIR-AP1242AG-E-K9"},
                                              {"firmwareversion", "12.4(25d)JA1"},
                                              {"timeouts", "0"},
                                              {"radio1macaddr", "00:3A:99:A1:00:01"},
                                              {"radio2macaddr", "00:3A:99:A1:00:02"},
                                              {"radio1channel", "6"},
                                              {"radio2channel", "36"},
                                              {"radio1ccktxlevel", "1"},
                                              {"radio1ofdmtxlevel", "2"},
                                              {"radio2txlevel", "2"},
                                              {"radio1clienttxlevel", "1"},
                                              {"radio2clienttxlevel", "3"}};
    EXPECT_EQ(ap_row(kAp1Mac), ap1) << agent.err();
    std::map<std::string, std::string> ap2 = {{"apuptime", "86400"},
                                              {"model", "AIR-CAP2602I-E-K9"},
                                              {"firmwareversion", "15.3(3)JD4"},
                                              {"timeouts", "0"},
                                              {"radio1macaddr", "00:3A:99:B2:00:01"},
                                              {"radio2macaddr", "00:3A:99:B2:00:02"},
                                              {"radio1channel", "11"},
                                              {"radio2channel", "149"},
                                              {"radio1ccktxlevel", "2"},
                                              {"radio1ofdmtxlevel", "4"},
                                              {"radio2txlevel", "1"},
                                              {"radio1clienttxlevel", "3"},
                                              {"radio2clienttxlevel", "5"}};
    EXPECT_EQ(ap_row(kAp2Mac), ap2) << agent.err();
  }

  qtest::TestDatabase db_;
  // The agents these tests start read their time from here.
  qtest::FixedClock clock_;
};

// The second serve argument set to true serves ap2 for the version 3 inventory entry, while ap1 is
// polled over version 2c.
TEST_F(CycleTest, TwoAccessPointsStoredAndUpdatedOverTwoCycles) {
  auto sim1 = e2e::serve(qtest::snmpsim_data_file("ap1.snmprec"));
  auto sim2 = e2e::serve(qtest::snmpsim_data_file("ap2.snmprec"), true);
  e2e::add_to_inventory(db_, v2c_ap(kAp1Mac, sim1->address()));
  e2e::add_to_inventory(db_, v3_ap(kAp2Mac, sim2->address()));

  AgentTree agent(db_, Access::kEmbedded);
  agent.daemon_cycles(1);
  check_two_access_points_polled(agent);
  // Eight clients in all, five of them on ap1, so three on ap2.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM clients"), "8");
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM clients WHERE apmacaddress='" + std::string(kAp1Mac) + "'"),
      "5");
  auto laptop = client_row("00:1A:2B:3C:4D:5E", "lab");
  auto expected_laptop = std::map<std::string, std::string>{{"clientname", "laptop-1"},
                                                            {"apinterface", "1"},
                                                            {"clientipaddress", "192.168.100.21"},
                                                            {"clientuptime", "3600"},
                                                            {"rssi", "-45"},
                                                            {"snr", "40"},
                                                            {"datarate", "54"},
                                                            {"dups", "1"},
                                                            {"retries", "12"},
                                                            {"fails", "0"},
                                                            {"ssid", "lab"}};
  for (const auto& [column, value] : expected_laptop) EXPECT_EQ(laptop[column], value) << column;
  auto tablet = client_row("00:1A:2B:3C:4D:62", "guest");
  EXPECT_EQ(tablet["apinterface"], "2");
  EXPECT_EQ(tablet["clientipaddress"], "10.0.0.4");
  EXPECT_EQ(tablet["datarate"], "6");
  EXPECT_EQ(tablet["fails"], "22");
  // Texts from the network pass byte for byte: a quote, and a byte above 127.
  EXPECT_EQ(client_row("00:1A:2B:3C:4E:01", "o''hara")["clientname"], "o'hara-laptop");
  // The SSID holds the single byte 0xE9, matched exactly as stored.
  EXPECT_EQ(client_row("00:1A:2B:3C:4E:02", "caf\xE9")["clientname"], "cafe-till");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signals"), "8");
  // Every signal row matches a client on MAC, AP, RSSI and SNR, so each client got exactly one
  // reading equal to its stored values.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signals s JOIN clients c ON "
                   "c.clientmacaddress = s.clientmacaddress AND c.apmacaddress = s.apmacaddress "
                   "AND c.rssi = s.rssi AND c.snr = s.snr"),
            "8");
  // Agent version and the number of access points polled, joined as "28/2".
  EXPECT_EQ(scalar("SELECT agentversion || '/' || apcount FROM status"), "28/2");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM logs"), "0") << "nothing failed";
  // Ordered by id so the second cycle's rows can be compared position by position.
  qtest::Rows first =
      db_.query("SELECT clientmacaddress, ssid, id, readingtimestamp FROM clients ORDER BY id");

  // readingtimestamp holds the clock's whole seconds as a decimal number.
  for (const auto& row : first) EXPECT_EQ(*row[3], std::to_string(clock_.now()));
  // Moving the clock makes the second cycle's timestamps differ from the first's, so an update is
  // visible.
  clock_.advance(60);
  agent.daemon_cycles(1);
  qtest::Rows second =
      db_.query("SELECT clientmacaddress, ssid, id, readingtimestamp FROM clients ORDER BY id");
  // A second cycle updates rows in place: same count, same ids, new timestamp.
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(second[i][0], first[i][0]);
    EXPECT_EQ(second[i][2], first[i][2]) << "ids are kept";
    EXPECT_EQ(*second[i][3], std::to_string(clock_.now())) << "timestamp advanced";
  }
  // Signals are appended rather than replaced: 8 per cycle, 16 after two.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signals"), "16");
  // The laptop has one reading per cycle, told apart by timestamp.
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT readingtimestamp) FROM signals "
                   "WHERE clientmacaddress='00:1A:2B:3C:4D:5E'"),
            "2");
}

TEST_F(CycleTest, AccessPointThatDoesNotAnswerGetsOnlyALogRow) {
  auto sim = e2e::serve(qtest::snmpsim_data_file("ap1.snmprec"));
  // The UDP port is held by the test so no other process can answer on it; the agent's requests go
  // unanswered.
  qtest::ReservedPort silent_port(/*udp=*/true);  // held, never answered
  std::string silent = silent_port.address();
  e2e::add_to_inventory(db_, v2c_ap(kAp1Mac, sim->address()));
  e2e::add_to_inventory(db_, v2c_ap(kAp2Mac, silent));
  AgentTree agent(db_, Access::kEmbedded);
  agent.daemon_cycles(1);
  // The one log row names the silent address.
  EXPECT_EQ(scalar("SELECT logmessage FROM logs"), "Timeout: No Response from " + silent);
  // Both checks show the silent access point's row keeps its inventory values and gets no polled
  // data.
  EXPECT_EQ(ap_row(kAp2Mac)["timeouts"], "3") << "a silent access point's row is left alone";
  EXPECT_EQ(ap_row(kAp2Mac)["model"], "NULL");
  EXPECT_EQ(ap_row(kAp1Mac)["model"], "AIR-AP1242AG-E-K9");
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM clients WHERE apmacaddress='" + std::string(kAp2Mac) + "'"),
      "0");
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM signals WHERE apmacaddress='" + std::string(kAp1Mac) + "'"),
      "5");
  // The status row is still written after a failed poll.
  EXPECT_EQ(scalar("SELECT agentversion FROM status"), "28");
}

// The inventory MAC differs in case from what the access point reports, so the update by MAC finds
// no row and reports to stderr.
TEST_F(CycleTest, InventoryMacInOtherLetterCaseIsPolledButItsRowUnchanged) {
  auto sim = e2e::serve(qtest::snmpsim_data_file("ap1.snmprec"));
  e2e::add_to_inventory(db_, v2c_ap("00:3a:99:a1:00:03", sim->address()));
  AgentTree agent(db_, Access::kEmbedded);
  agent.daemon_cycles(1);
  EXPECT_EQ(ap_row("00:3a:99:a1:00:03")["model"], "NULL");
  EXPECT_NE(agent.err().find("Error updating APs (update_ap_entries)."), std::string::npos);
  // Its clients are stored under the MAC the access point reports.
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM clients WHERE apmacaddress='" + std::string(kAp1Mac) + "'"),
      "5");
}

TEST_F(CycleTest, ClientsAreStoredByTheirKeysWhateverTheyDid) {
  auto sim = e2e::serve(qtest::snmpsim_data_file("ap-roaming.snmprec"));
  const std::string mac = "00:3A:99:F6:00:03";
  e2e::add_to_inventory(db_, v2c_ap(mac, sim->address()));
  // The mover was last stored on radio 2; the twin has two rows.
  const std::string values = "', 2, '%', '10.9.9.9', 1, -99, 1, 1, 0, 0, 0, 'lab', 0, 2)";
  // Inserts a prior row named 'old' under the given id for the given client.
  auto stored = [&](int id, const std::string& client) {
    std::string tail = values;
    tail.replace(tail.find('%'), 1, client);
    db_.exec("INSERT INTO clients VALUES (" + std::to_string(id) + ", 'old', '" + mac + tail);
  };
  // One row for the mover; two rows with the same MAC for the twin.
  stored(10, "00:1A:2B:3C:4F:02");
  stored(11, "00:1A:2B:3C:4F:03");
  stored(12, "00:1A:2B:3C:4F:03");
  AgentTree agent(db_, Access::kEmbedded);
  agent.daemon_cycles(1);

  // A 600-character model name must come back whole, not truncated.
  EXPECT_EQ(ap_row(mac)["model"], "AIR-" + std::string(600, 'X')) << "stored whole";
  // One client under two SSIDs is two rows, the long name stored whole.
  EXPECT_EQ(client_row("00:1A:2B:3C:4F:01", "lab")["clientname"], "roamer");
  // The second SSID row holds a 700-character name, also whole.
  EXPECT_EQ(client_row("00:1A:2B:3C:4F:01", "guest")["clientname"], std::string(700, 'r'));
  // The mover counts as known, but its update (keyed on the radio too)
  // changes nothing.
  auto mover = client_row("00:1A:2B:3C:4F:02", "lab");
  // Still radio 2 and RSSI -99: the update found no matching row and changed nothing.
  EXPECT_EQ(mover["apinterface"] + " " + mover["rssi"], "2 -99");
  EXPECT_NE(agent.err().find("Error writing log to DB (update_node_db_entry)."), std::string::npos);
  // The twin is logged and left alone.
  EXPECT_EQ(scalar("SELECT logmessage FROM logs"),
            "There are 2 or more entries for this client: 00:1A:2B:3C:4F:03");
  // Neither twin row was touched.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM clients WHERE clientmacaddress='00:1A:2B:3C:4F:03' AND "
                   "rssi = -99"),
            "2");
  // Whatever happened to its row, every client visited has its reading.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signals"), "4");
  // The mover's new reading carries the RSSI the access point reports, not the stored -99.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signals WHERE clientmacaddress='00:1A:2B:3C:4F:02' AND "
                   "rssi = -60"),
            "1");
}

// With consecutivecount 1 a single weak reading raises the consecutive rules; windowcount 2 needs
// two readings within the window.
TEST_F(CycleTest, WeakClientsRaiseAlertsAtTheEndOfACycle) {
  db_.exec(
      "UPDATE configuration SET rssithreshold = -80, snrthreshold = 10, windowlength = 5, "
      "windowcount = 2, consecutivecount = 1");
  auto sim1 = e2e::serve(qtest::snmpsim_data_file("ap1.snmprec"));
  auto sim2 = e2e::serve(qtest::snmpsim_data_file("ap2.snmprec"), true);
  e2e::add_to_inventory(db_, v2c_ap(kAp1Mac, sim1->address()));
  e2e::add_to_inventory(db_, v3_ap(kAp2Mac, sim2->address()));
  AgentTree agent(db_, Access::kEmbedded);
  agent.daemon_cycles(1);
  // Three clients are weak and noisy: one reading each raises the
  // consecutive rules; the window rules need a second reading.
  auto listed = [&] {
    std::string text;
    for (const auto& row : db_.query("SELECT stationmacaddress, apmacaddress, alertid FROM alerts "
                                     "ORDER BY alertid, stationmacaddress")) {
      text += *row[0] + "@" + *row[1] + "#" + *row[2] + "\n";
    }
    return text;
  };
  // A template of the three weak clients, with '%' where the alert id goes.
  std::string weak = std::string("00:1A:2B:3C:4D:60@") + kAp1Mac + "#%\n00:1A:2B:3C:4D:62@" +
                     kAp1Mac + "#%\n00:1A:2B:3C:4E:01@" + kAp2Mac + "#%\n";
  auto rule = [&](const std::string& id) {
    std::string text = weak;
    // Each search restarts at the front; this ends because the id holds no '%'.
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%'))
      text.replace(at, 1, id);
    return text;
  };
  // After one cycle only rules 1001 and 1003 fire, for all three clients.
  EXPECT_EQ(listed(), rule("1001") + rule("1003"));
  EXPECT_EQ(scalar("SELECT agentversion FROM status"), "28");
  agent.daemon_cycles(1);
  // The second reading adds 1002 and 1004; the earlier alerts appear once each.
  EXPECT_EQ(listed(), rule("1001") + rule("1002") + rule("1003") + rule("1004"))
      << "window rules after the second reading; nothing raised twice";
}

TEST_F(CycleTest, OneCycleThroughTheServer) {
  // Skipped, not failed, when no database server is reachable.
  if (!qtest::server_available())
    GTEST_SKIP() << "the Firebird server is not running (scripts/test starts it)";
  auto sim = e2e::serve(qtest::snmpsim_data_file("ap1.snmprec"));
  e2e::add_to_inventory(db_, v2c_ap(kAp1Mac, sim->address()));
  AgentTree agent(db_, Access::kServer);
  agent.daemon_cycles(1);
  // The agent's stdout and stderr are shown if the server path failed to store the poll.
  EXPECT_EQ(ap_row(kAp1Mac)["apuptime"], "1234567") << agent.out() << agent.err();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM clients"), "5");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signals"), "5");
  EXPECT_EQ(scalar("SELECT agentversion FROM status"), "28");
}

}  // namespace
