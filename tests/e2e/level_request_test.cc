// Apply-now requests end to end: the console's request row, the real daemon
// taking it between cycles, real SETs to simulated access points, and what
// is stored per level; and monitor-only access points, polled but never set.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <string>

#include "tests/e2e/agent_tree.h"
#include "tests/support/database.h"
#include "tests/support/process.h"
#include "tests/support/snmpsim.h"

namespace {

using namespace std::chrono_literals;
using e2e::Access;
using e2e::AgentTree;
using e2e::InventoryAp;

// ap-tx-refusing.snmprec: refuses 9 for the client level of radio 1 and the
// CCK level, 8 for the other three; its levels start as cck 1, ofdm 2,
// radio 2 2, clients 1 and 3.
constexpr const char kRefusingMac[] = "00:3A:99:D4:00:03";

InventoryAp with_levels(const std::string& mac, const std::string& address, std::initializer_list<int> levels) {
  InventoryAp ap = e2e::v2c_ap(mac, address);
  std::copy(levels.begin(), levels.end(), ap.levels);
  return ap;
}

void request(const qtest::TestDatabase& db, int id, const std::string& mac, long requested) {
  db.exec("INSERT INTO levelrequests (requestid, apmacaddress, requestedby, requestedtimestamp) VALUES (" +
          std::to_string(id) + ", '" + mac + "', 'admin', " + std::to_string(requested) + ")");
}

bool all_finished(const qtest::TestDatabase& db) {
  return db.scalar("SELECT COUNT(*) FROM levelrequests WHERE finishedtimestamp IS NULL") == "0";
}

// "column desired sent result readback" per level of the request, in column order.
std::string results(const qtest::TestDatabase& db, int id) {
  std::string text;
  for (const auto& row : db.query("SELECT levelcolumn, desiredlevel, sentlevel, result, "
                                  "COALESCE(CAST(readbacklevel AS VARCHAR(6)), '-') FROM levelresults "
                                  "WHERE requestid = " + std::to_string(id) + " ORDER BY levelcolumn")) {
    text += *row[0] + " " + *row[1] + " " + *row[2] + " " + *row[3] + " " + *row[4] + "\n";
  }
  return text;
}

std::string stored_levels(const qtest::TestDatabase& db, const std::string& mac) {
  return db.scalar(
      "SELECT radio1ccktxlevel || ',' || radio1ofdmtxlevel || ',' || radio2txlevel "
      "|| ',' || radio1clienttxlevel || ',' || radio2clienttxlevel FROM accesspoints "
      "WHERE apmacaddress='" + mac + "'");
}

TEST(LevelRequestTest, TakenBetweenCyclesWithEachLevelsOutcomeAndTheLevelsReadBack) {
  qtest::TestDatabase db;
  auto sim = e2e::serve(qtest::snmpsim_data_file("ap-tx-refusing.snmprec"));
  // cck 9 is refused (no fallback), ofdm 8 and radio 2 8 fall back to 7
  // and 5, the client levels are applied.
  e2e::add_to_inventory(db, with_levels(kRefusingMac, sim->address(), {9, 8, 8, 4, 3}));
  const long now = std::time(nullptr);
  request(db, 1, kRefusingMac, now);
  AgentTree agent(db, Access::kEmbedded);
  agent.set_env("QUORVANE_LEVEL_CHECK_INTERVAL", "1");
  agent.start_daemon();
  ASSERT_TRUE(qtest::wait_until([&] { return all_finished(db); }, 60s)) << agent.err();

  EXPECT_EQ(results(db, 1),
            "radio1ccktxlevel 9 9 refused 1\n"
            "radio1clienttxlevel 4 4 applied 4\n"
            "radio1ofdmtxlevel 8 7 fallback 7\n"
            "radio2clienttxlevel 3 3 applied 3\n"
            "radio2txlevel 8 5 fallback 5\n");
  EXPECT_EQ(db.scalar("SELECT outcome FROM levelrequests"), "2 applied, 2 fallback, 1 refused; read back");
  qtest::Rows times = db.query("SELECT requestedtimestamp, startedtimestamp, finishedtimestamp FROM levelrequests");
  EXPECT_LE(std::stol(*times[0][0]), std::stol(*times[0][1]));
  EXPECT_LE(std::stol(*times[0][1]), std::stol(*times[0][2]));
  // What the access point reports now is what the overview shows.
  EXPECT_EQ(stored_levels(db, kRefusingMac), "1,7,5,4,3");
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM logs WHERE logmessage LIKE '%levels applied on request 1: "
                      "2 applied, 2 fallback, 1 refused; read back'"),
            "1");
}

TEST(LevelRequestTest, SilentMonitorOnlyUnknownAndStaleRequestsEachSayWhy) {
  qtest::TestDatabase db;
  auto sim = e2e::serve(qtest::snmpsim_data_file("ap1.snmprec"));
  qtest::ReservedPort dead_port(/*udp=*/true);  // held, never answered
  const std::string silent_mac = "00:3A:99:EE:00:03";
  e2e::add_to_inventory(db, with_levels(silent_mac, dead_port.address(), {3, 3, 3, 3, 3}));
  // Monitored only: its row holds levels that must never be sent.
  e2e::add_to_inventory(db, with_levels(e2e::kAp1Mac, sim->address(), {8, 8, 8, 8, 8}));
  db.exec(std::string("INSERT INTO monitoronly VALUES ('") + e2e::kAp1Mac + "')");
  const long now = std::time(nullptr);
  request(db, 1, silent_mac, now);
  request(db, 2, e2e::kAp1Mac, now);
  request(db, 3, "00:3A:99:00:00:00", now);
  request(db, 4, silent_mac, now - 3600);  // waited an hour: no longer wanted
  AgentTree agent(db, Access::kEmbedded);
  agent.quick_snmp_timeouts();
  agent.set_env("QUORVANE_LEVEL_CHECK_INTERVAL", "1");
  agent.start_daemon();
  ASSERT_TRUE(qtest::wait_until([&] { return all_finished(db); }, 90s)) << agent.err();

  EXPECT_EQ(results(db, 1),
            "radio1ccktxlevel 3 3 no answer -\n"
            "radio1clienttxlevel 3 3 no answer -\n"
            "radio1ofdmtxlevel 3 3 no answer -\n"
            "radio2clienttxlevel 3 3 no answer -\n"
            "radio2txlevel 3 3 no answer -\n");
  auto outcome = [&](int id) {
    return db.scalar("SELECT outcome FROM levelrequests WHERE requestid = " + std::to_string(id));
  };
  EXPECT_EQ(outcome(1), "5 no answer; the levels could not be read back");
  EXPECT_EQ(outcome(2), "not done: the access point is monitored only, with no levels to apply");
  EXPECT_EQ(outcome(3), "not done: the access point is not in the inventory");
  EXPECT_EQ(outcome(4), "expired: no agent took the request in time");
  EXPECT_EQ(results(db, 2) + results(db, 3) + results(db, 4), "");
  // Each SET that went unanswered left its row, as in set mode.
  EXPECT_GE(std::stoi(db.scalar("SELECT COUNT(*) FROM logs WHERE logmessage = 'Timeout: No Response from " +
                                dead_port.address() + "'")),
            5);
  // The monitor-only access point is polled all the same, its levels as
  // they were.
  ASSERT_TRUE(qtest::wait_until([&] { return db.scalar("SELECT COUNT(*) FROM signals WHERE apmacaddress = '" +
                                                       std::string(e2e::kAp1Mac) + "'") != "0"; },
                                30s));
  EXPECT_EQ(stored_levels(db, e2e::kAp1Mac), "1,2,2,1,3");
}

// A supervisor killed while the child of its pause applies a request takes
// the child with it at once, rather than leaving it to run out its SNMP
// waits; the request stays unfinished, and once it is a quarter of an hour
// old a later daemon closes it, so that the console takes new ones for that
// access point again.
TEST(LevelRequestTest, APauseChildEndsWithItsKilledSupervisorAndItsRequestExpiresLater) {
  qtest::TestDatabase db;
  qtest::ReservedPort dead_port(/*udp=*/true);  // held, never answered
  const std::string silent_mac = "00:3A:99:EE:00:03";
  e2e::add_to_inventory(db, with_levels(silent_mac, dead_port.address(), {3, 3, 3, 3, 3}));
  request(db, 1, silent_mac, std::time(nullptr));
  AgentTree agent(db, Access::kEmbedded);
  agent.set_env("QUORVANE_LEVEL_CHECK_INTERVAL", "1");
  const pid_t supervisor = agent.start_daemon();
  ASSERT_GT(supervisor, 0);
  // Five unanswered SETs and a status read, each with the library's
  // default wait (1 second, 5 retries): half a minute's work once claimed.
  pid_t child = -1;
  ASSERT_TRUE(qtest::wait_until(
      [&] {
        child = agent.pause_child();
        return child > 0 && db.scalar("SELECT COUNT(*) FROM levelrequests WHERE startedtimestamp IS NOT NULL") == "1";
      },
      60s))
      << agent.err();
  ASSERT_EQ(kill(supervisor, SIGKILL), 0);
  EXPECT_TRUE(qtest::wait_until([&] { return !qtest::process_running(child); }, 5s)) << agent.err();
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM levelrequests WHERE finishedtimestamp IS NULL"), "1");
  EXPECT_EQ(results(db, 1), "");

  // Aged here rather than waited for.
  db.exec("UPDATE levelrequests SET requestedtimestamp = requestedtimestamp - 1200, "
          "startedtimestamp = startedtimestamp - 1200");
  agent.quick_snmp_timeouts();
  ASSERT_GT(agent.start_daemon(), 0);
  ASSERT_TRUE(qtest::wait_until([&] { return all_finished(db); }, 60s)) << agent.err();
  EXPECT_EQ(db.scalar("SELECT outcome FROM levelrequests"),
            "expired: its agent ended while applying the levels, which may be partly applied");
  EXPECT_EQ(results(db, 1), "");
}

TEST(LevelRequestTest, SetModeLeavesAMonitorOnlyAccessPointsRadiosAsTheyAre) {
  qtest::TestDatabase db;
  auto monitored = e2e::serve(qtest::snmpsim_data_file("ap1.snmprec"));
  auto set = e2e::serve(qtest::snmpsim_data_file("ap-tx-refusing.snmprec"));
  e2e::add_to_inventory(db, with_levels(e2e::kAp1Mac, monitored->address(), {8, 8, 8, 8, 8}));
  db.exec(std::string("INSERT INTO monitoronly VALUES ('") + e2e::kAp1Mac + "')");
  e2e::add_to_inventory(db, with_levels(kRefusingMac, set->address(), {3, 4, 6, 7, 8}));
  AgentTree agent(db, Access::kEmbedded);
  qtest::RunResult run = agent.set_mode();
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  // Read back and stored, unchanged; the other one set as set mode does.
  EXPECT_EQ(stored_levels(db, e2e::kAp1Mac), "1,2,2,1,3");
  EXPECT_EQ(stored_levels(db, kRefusingMac), "3,4,6,7,5");
}

}  // namespace
