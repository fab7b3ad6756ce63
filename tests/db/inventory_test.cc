// Thresholds, inventory, status row and the timeouts counter.
#include "agent/db/inventory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/db/db_fixture.h"

namespace {

using InventoryTest = AgentDatabaseTest;

TEST_F(InventoryTest, ConfigurationRowFillsThresholdsAsSixteenBitValues) {
  db_.exec("DELETE FROM configuration");
  // Columns in order: name, description, RSSI, SNR, window length, window count, consecutive
  // count. 65535 is 0xFFFF, which reads back as -1 in a signed 16-bit value.
  db_.exec("INSERT INTO configuration VALUES ('site', 'thresholds', -75, 65535, 10, 4, 3)");
  odbc_get_config();
  EXPECT_STREQ(agent_config.name, "site");
  EXPECT_STREQ(agent_config.description, "thresholds");
  EXPECT_EQ(agent_config.rssithreshold, -75);
  EXPECT_EQ(agent_config.snrthreshold, -1) << "65535 keeps its low 16 bits";
  EXPECT_EQ(agent_config.windowlength, 10);
  EXPECT_EQ(agent_config.windowcount, 4);
  EXPECT_EQ(agent_config.consecutivecount, 3);
}

// Thresholds stay at the zeros the fixture set, and nothing is printed.
TEST_F(InventoryTest, NoConfigurationRowKeepsZeroThresholdsSilently) {
  db_.exec("DELETE FROM configuration");
  auto [out, err] = captured([] { odbc_get_config(); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(agent_config.rssithreshold, 0);
  EXPECT_EQ(agent_config.snrthreshold, 0);
  EXPECT_EQ(agent_config.windowlength, 0);
  EXPECT_EQ(agent_config.windowcount, 0);
  EXPECT_EQ(agent_config.consecutivecount, 0);
}

TEST_F(InventoryTest, EmptyInventoryLoadsNothing) {
  // An access point without desired levels is not part of the inventory.
  db_.exec("INSERT INTO accesspoints (apmacaddress, apipaddress) VALUES ('AA', '10.0.0.1')");
  // The load joins accesspoints with txlevels, so this lone row is not loaded.
  odbc_get_APs();
  EXPECT_EQ(count_aps(), 0);
}

// Three rows are present but only two are loaded, the same capacity the status row reports as
// apcount 2.
TEST_F(InventoryTest, LoadsTwoOfThreeRowsSecondFetchedAtHead) {
  add_access_point("00:00:00:00:00:01", "127.0.0.1");
  add_access_point("00:00:00:00:00:02", "127.0.0.2");
  add_access_point("00:00:00:00:00:03", "127.0.0.3");
  // The query has no order: ask the database which rows it gives first.
  qtest::Rows fetched = db_.query(
      "SELECT apipaddress FROM accesspoints, txlevels "
      "WHERE accesspoints.apmacaddress=txlevels.apmacaddress");
  ASSERT_EQ(fetched.size(), 3u);
  odbc_get_APs();
  ASSERT_EQ(count_aps(), 2);
  // Each fetched row goes to the front of the list, so the head is the second row, its next is the
  // first, and the third is not taken.
  EXPECT_EQ(ap_list->apipaddress, *fetched[1][0]);
  EXPECT_EQ(ap_list->next->apipaddress, *fetched[0][0]);
  EXPECT_EQ(ap_list->snmpversion, 1);
  EXPECT_EQ(ap_list->snmpcommunity, "public");
  // Desired levels land in the level fields: cck, ofdm, radio 2, client 1, client 2.
  EXPECT_EQ(ap_list->radio1ccktxlevel, 1);
  EXPECT_EQ(ap_list->radio1ofdmtxlevel, 2);
  EXPECT_EQ(ap_list->radio2txlevel, 3);
  EXPECT_EQ(ap_list->radio1clienttxlevel, 4);
  EXPECT_EQ(ap_list->radio2clienttxlevel, 5);
}

// A 120-character community is cut, NULL numbers become 0, NULL texts become "", and a doubled
// quote comes back as one.
TEST_F(InventoryTest, LongTextsAreCutAndNullsGiveEmptyOrZero) {
  std::string community(120, 'c');
  db_.exec(
      "INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity, "
      "snmpv3username, snmpv3securitylevel, snmpv3authprot, snmpv3authpassphrase, "
      "snmpv3privprot, snmpv3privpassphrase) VALUES ('AP', '255.255.255.255', NULL, '" +
      community + "', NULL, 3, 2, 'auth''phrase', NULL, NULL)");
  db_.exec("INSERT INTO txlevels VALUES ('AP', NULL, -1, NULL, 100, NULL)");
  odbc_get_APs();
  ASSERT_EQ(count_aps(), 1);
  const ap_entry& ap = *ap_list;
  EXPECT_EQ(ap.apipaddress, "255.255.255.255");
  // Only the first 99 characters are kept.
  EXPECT_EQ(ap.snmpcommunity, community.substr(0, 99));
  EXPECT_EQ(ap.snmpversion, 0);
  EXPECT_EQ(ap.snmpv3username, "");
  EXPECT_EQ(ap.snmpv3securitylevel, 3);
  EXPECT_EQ(ap.snmpv3authprot, 2);
  EXPECT_EQ(ap.snmpv3authpassphrase, "auth'phrase");
  EXPECT_EQ(ap.snmpv3privprot, 0);
  EXPECT_EQ(ap.snmpv3privpassphrase, "");
  EXPECT_EQ(ap.radio1ccktxlevel, 0);
  // A negative level is kept as is, while NULL gives 0.
  EXPECT_EQ(ap.radio1ofdmtxlevel, -1);
  EXPECT_EQ(ap.radio1clienttxlevel, 100);
}

TEST_F(InventoryTest, StatusRowTellsVersionAndCapacity) {
  auto [out, err] = captured([] { odbc_set_status(); });
  EXPECT_EQ(err, "");
  qtest::Rows rows = db_.query("SELECT agentversion, apcount FROM status");
  ASSERT_EQ(rows.size(), 1u);
  // The version and capacity are written as numbers and read back here as text.
  EXPECT_EQ(*rows[0][0], "28");
  EXPECT_EQ(*rows[0][1], "2");
}

TEST_F(InventoryTest, TimeoutCounterRaisedOnlyForTheAddressGiven) {
  add_access_point("00:00:00:00:00:01", "127.0.0.1");
  add_access_point("00:00:00:00:00:02", "127.0.0.2");
  // Two calls for the same address raise its counter to 2.
  odbc_set_ap_timeout("127.0.0.1");
  odbc_set_ap_timeout("127.0.0.1");
  // A quote in the address must not reach the statement's syntax.
  auto [out, err] = captured([] { odbc_set_ap_timeout("x' OR 'a'='a"); });
  EXPECT_NE(err.find("Error updating AP's timeout (odbc_set_ap_timeout)."), std::string::npos)
      << "no row has that address";
  qtest::Rows rows = db_.query("SELECT apipaddress, timeouts FROM accesspoints ORDER BY 1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0][1], "2");
  EXPECT_EQ(*rows[1][1], "0");
}

}  // namespace
