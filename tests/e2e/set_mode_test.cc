// Set mode end to end: levels applied by SNMP SET, fallbacks, the exit
// status, and the state read back into the database.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/e2e/agent_tree.h"
#include "tests/support/database.h"
#include "tests/support/snmpsim.h"

namespace {

using e2e::Access;
using e2e::AgentTree;
using e2e::InventoryAp;

InventoryAp inventory(const std::string& mac, const std::string& address,
                      std::initializer_list<int> levels) {
  InventoryAp ap;
  ap.mac = mac;
  ap.address = address;
  std::copy(levels.begin(), levels.end(), ap.levels);
  return ap;
}

// The five stored levels: cck, ofdm, radio 2, client 1, client 2.
std::string stored_levels(const qtest::TestDatabase& db, const std::string& mac) {
  return db.scalar(
      "SELECT radio1ccktxlevel || ',' || radio1ofdmtxlevel || ',' || radio2txlevel "
      "|| ',' || radio1clienttxlevel || ',' || radio2clienttxlevel FROM accesspoints "
      "WHERE apmacaddress='" +
      mac + "'");
}

// The inventory's rows in the order the database gives them; the agent
// handles them the other way round.
std::vector<std::string> fetch_order(const qtest::TestDatabase& db) {
  std::vector<std::string> macs;
  for (const auto& row : db.query("SELECT accesspoints.apmacaddress FROM accesspoints, txlevels "
                                  "WHERE accesspoints.apmacaddress=txlevels.apmacaddress")) {
    macs.push_back(*row[0]);
  }
  return macs;
}

TEST(SetModeTest, AcceptedLevelsAreAppliedReadBackAndExitZero) {
  qtest::TestDatabase db;
  auto sim = e2e::serve(qtest::snmpsim_data_file("ap1.snmprec"));
  const std::string mac = "00:3A:99:A1:00:03";
  e2e::add_to_inventory(db, inventory(mac, sim->address(), {12, -1, 4, 6, 7}));
  AgentTree agent(db, Access::kEmbedded);
  qtest::RunResult run = agent.set_mode();
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(stored_levels(db, mac), "12,-1,4,6,7") << "what the access point now reports";
  EXPECT_EQ(db.scalar("SELECT model || ' ' || timeouts FROM accesspoints"), "AIR-AP1242AG-E-K9 0");
  // Set mode stores state only: no clients, no readings, no status, no alerts.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM clients"), "0");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM signals"), "0");
  EXPECT_EQ(db.scalar("SELECT agentversion FROM status"), "0");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM logs"), "0");
}

TEST(SetModeTest, RefusedRadio2ClientLevelFallsBackToFiveAndExitsTwo) {
  qtest::TestDatabase db;
  auto sim = e2e::serve(qtest::snmpsim_data_file("ap-tx-refusing.snmprec"));
  const std::string mac = "00:3A:99:D4:00:03";
  e2e::add_to_inventory(db, inventory(mac, sim->address(), {3, 4, 6, 7, 8}));
  AgentTree agent(db, Access::kEmbedded);
  qtest::RunResult run = agent.set_mode();
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_EQ(stored_levels(db, mac), "3,4,6,7,5");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM logs"), "0") << "a refusal is silent";
}

TEST(SetModeTest, ExitStatusIsTheLastFallbackOverAllAccessPoints) {
  qtest::TestDatabase db;
  auto sim_a = e2e::serve(qtest::snmpsim_data_file("ap-tx-refusing.snmprec"));
  auto sim_b = e2e::serve(qtest::snmpsim_data_file("ap-tx-refusing.snmprec"));
  // A refuses its OFDM level (fallback 7, code 3), B its radio 2 level
  // (fallback 5, code 2). Both report the same MAC, which is no key here.
  e2e::add_to_inventory(db, inventory("AP-A", sim_a->address(), {3, 8, 6, 7, 4}));
  e2e::add_to_inventory(db, inventory("AP-B", sim_b->address(), {3, 4, 8, 7, 4}));
  std::vector<std::string> order = fetch_order(db);
  ASSERT_EQ(order.size(), 2u);
  // The first row fetched is handled last and decides the code.
  int expected = order[0] == "AP-A" ? 3 : 2;
  AgentTree agent(db, Access::kEmbedded);
  qtest::RunResult run = agent.set_mode();
  EXPECT_EQ(run.exit_status, expected) << run.out << run.err;
}

TEST(SetModeTest, AccessPointWithoutSessionMetFirstStopsTheRun) {
  qtest::TestDatabase db;
  auto sim = e2e::serve(qtest::snmpsim_data_file("ap1.snmprec"));
  InventoryAp good = inventory("00:3A:99:A1:00:03", sim->address(), {12, -1, 4, 6, 7});
  InventoryAp broken = inventory("00:3A:99:FF:00:03", "127.0.0.1", {1, 1, 1, 1, 1});
  broken.version = 3;
  broken.user = "someone";
  broken.level = 2;
  broken.authprot = 1;
  broken.authpass = "7-chars";  // too short to generate a key from
  e2e::add_to_inventory(db, good);
  e2e::add_to_inventory(db, broken);
  if (fetch_order(db)[1] != broken.mac) {
    // Make the broken one the row fetched second, which is handled first.
    db.exec("DELETE FROM txlevels");
    db.exec("DELETE FROM accesspoints");
    std::swap(good.mac, broken.mac);
    std::swap(good.address, broken.address);
    std::swap(good.version, broken.version);
    std::swap(good.user, broken.user);
    std::swap(good.level, broken.level);
    std::swap(good.authprot, broken.authprot);
    std::swap(good.authpass, broken.authpass);
    e2e::add_to_inventory(db, good);
    e2e::add_to_inventory(db, broken);
    ASSERT_EQ(fetch_order(db)[1], broken.mac) << "cannot arrange the handling order";
  }
  AgentTree agent(db, Access::kEmbedded);
  qtest::RunResult run = agent.set_mode();
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  // The setting and the refresh each meet it first and each stop there.
  qtest::Rows logged = db.query("SELECT logmessage FROM logs");
  ASSERT_EQ(logged.size(), 2u);
  for (const auto& row : logged) {
    EXPECT_EQ(*row[0],
              "127.0.0.1: SNMP session was not created. Error generating Ku from authentication "
              "pass phrase.");
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM accesspoints WHERE model IS NOT NULL"), "0")
      << "the access point that answers is neither set nor refreshed";
  EXPECT_NE(run.err.find("Error generating Ku from authentication pass phrase."), std::string::npos)
      << "the library's log names the failure too: " << run.err;
}

TEST(SetModeTest, RefreshThroughTheServer) {
  if (!qtest::server_available())
    GTEST_SKIP() << "the Firebird server is not running (scripts/test starts it)";
  qtest::TestDatabase db;
  auto sim = e2e::serve(qtest::snmpsim_data_file("ap1.snmprec"));
  const std::string mac = "00:3A:99:A1:00:03";
  e2e::add_to_inventory(db, inventory(mac, sim->address(), {5, 6, 7, 8, 9}));
  AgentTree agent(db, Access::kServer);
  qtest::RunResult run = agent.set_mode();
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(stored_levels(db, mac), "5,6,7,8,9");
}

}  // namespace
