// Access points that stop answering, through the real agent: the timeouts
// counter is the agent's to raise only when count_ap_timeouts is on, and
// then rule 1005 follows after five silent cycles.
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

using e2e::kAp1Mac;
using e2e::kAp2Mac;
using e2e::v2c_ap;

// Version 3 with pass phrases too short to make keys of: no session.
InventoryAp sessionless_ap(const std::string& mac) {
  InventoryAp ap;
  ap.mac = mac;
  ap.address = "127.0.0.1:" + std::to_string(qtest::free_port(true));
  ap.version = 3;
  ap.community = "";
  ap.user = "shaaes";
  ap.level = 3;
  ap.authprot = 2;
  ap.authpass = "short";
  ap.privprot = 2;
  ap.privpass = "short";
  return ap;
}

class SilentApTest : public ::testing::Test {
 protected:
  std::string timeouts(const std::string& mac) {
    return db_.scalar("SELECT timeouts FROM accesspoints WHERE apmacaddress='" + mac + "'");
  }
  std::string alerts() {
    std::string text;
    for (const auto& row : db_.query("SELECT stationmacaddress, apmacaddress, alertid FROM alerts "
                                     "ORDER BY apmacaddress")) {
      text += *row[0] + "@" + *row[1] + "#" + *row[2] + "\n";
    }
    return text;
  }

  qtest::TestDatabase db_;
};

// One access point on a port nothing answers (no status), one without a
// session; five silent cycles raise 1005 for each, once; an answer sets the
// counter back to 0.
TEST_F(SilentApTest, CountedUntilRule1005FiresAndResetByTheNextAnswer) {
  auto sim = std::make_unique<qtest::SnmpSim>([] {
    qtest::SnmpSimOptions options;
    options.communities = {{"public", qtest::snmpsim_data_file("ap1.snmprec")}};
    return options;
  }());
  qtest::ReservedPort dead_port(/*udp=*/true);  // held, never answered
  const std::string dead = dead_port.address();
  e2e::add_to_inventory(db_, v2c_ap(kAp1Mac, dead));
  e2e::add_to_inventory(db_, sessionless_ap(kAp2Mac));
  db_.exec("UPDATE accesspoints SET timeouts = 0");

  AgentTree agent(db_, Access::kEmbedded);
  agent.quick_snmp_timeouts();
  agent.write_settings("# as an operator writes it\ncount_ap_timeouts = yes   # no other writer\n");
  agent.daemon_cycles(4);
  EXPECT_EQ(timeouts(kAp1Mac), "4") << agent.err();
  EXPECT_EQ(timeouts(kAp2Mac), "4");
  EXPECT_EQ(alerts(), "") << "four silent cycles are not yet an alert";
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM logs WHERE logmessage = 'Timeout: No Response from " +
                       dead + "'"),
            "4");

  agent.daemon_cycles(1);
  EXPECT_EQ(timeouts(kAp1Mac), "5");
  EXPECT_EQ(alerts(),
            std::string(kAp1Mac) + "@" + kAp1Mac + "#1005\n" + kAp2Mac + "@" + kAp2Mac + "#1005\n");

  // The first access point answers again.
  db_.exec("UPDATE accesspoints SET apipaddress = '" + sim->address() + "' WHERE apmacaddress = '" +
           kAp1Mac + "'");
  agent.daemon_cycles(1);
  EXPECT_EQ(timeouts(kAp1Mac), "0") << agent.err();
  EXPECT_EQ(timeouts(kAp2Mac), "6");
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM alerts"), "2") << "raised once while its row exists";
}

// Off unless a setting turns it on; the environment takes precedence over
// the file, and the shipped example settings file turns it on.
TEST_F(SilentApTest, CountingIsASettingOffByDefault) {
  struct Case {
    const char* name;
    std::string file;  // the settings file; none when empty
    const char* env;   // QUORVANE_COUNT_AP_TIMEOUTS; unset when null
    int added;         // to the counter by one silent cycle
  };
  const Case cases[] = {
      {"no setting", "", nullptr, 0},
      {"file on", "count_ap_timeouts = on\n", nullptr, 1},
      {"file on, environment off", "count_ap_timeouts = yes\n", "no", 0},
      {"file off, environment on", "count_ap_timeouts = no\n", "1", 1},
      {"the example settings file",
       qtest::read_file(qtest::source_dir() + "/conf/quorvaneagent.conf.example"), nullptr, 1},
  };
  e2e::add_to_inventory(db_, sessionless_ap(kAp2Mac));
  int expected = 3;  // as the inventory row starts
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentTree agent(db_, Access::kEmbedded);
    if (!c.file.empty()) agent.write_settings(c.file);
    if (c.env != nullptr) agent.set_env("QUORVANE_COUNT_AP_TIMEOUTS", c.env);
    agent.daemon_cycles(1);
    expected += c.added;
    EXPECT_EQ(timeouts(kAp2Mac), std::to_string(expected)) << agent.err();
  }
}

}  // namespace
