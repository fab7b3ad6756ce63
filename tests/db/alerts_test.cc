// The alert rules over stored readings and timeouts counters.
#include "agent/db/alerts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/db/inventory.h"
#include "agent/globals.h"
#include "tests/db/db_fixture.h"

namespace {

// The two access points sort with kAp1 first, and alerts() orders by access point after alert id,
// which is why the expected strings below always list kAp1 before kAp2.
constexpr const char kAp1[] = "00:00:00:00:01:03";
constexpr const char kAp2[] = "00:00:00:00:02:03";
constexpr const char kClient[] = "00:00:00:00:00:0C";

class AlertsTest : public AgentDatabaseTest {
 protected:
  void SetUp() override {
    AgentDatabaseTest::SetUp();
    // The window arithmetic in these tests assumes 60-second cycles. The consecutive rule looks
    // back consecutivecount × 60 = 180 seconds, and the window rule looks back windowlength × 60 =
    // 600 seconds.
    ASSERT_EQ(poll_interval, 60);
    // Reset to zeros first, so any field not set below stays 0 and nothing is left over from the
    // base fixture.
    agent_config = {};
    // With these thresholds a reading of -85 is weak and an SNR of 40 is not. Such readings can
    // raise only 1001 and 1002, while an SNR of 3 also raises 1003 and 1004.
    agent_config.rssithreshold = -80;
    agent_config.snrthreshold = 10;
    agent_config.windowlength = 10;
    agent_config.windowcount = 4;
    agent_config.consecutivecount = 3;
    // The rule queries compute their windows from this same "now".
    now_ = clock_.now();
  }

  // A reading `age` seconds old.
  void reading(const char* ap, const char* client, int age, int rssi, int snr) {
    // The timestamp is now_ - age, so a negative age stamps the reading in the future. Only the
    // client goes through quoted(); the access point constants hold no quote.
    db_.exec("INSERT INTO signals VALUES ('" + std::string(ap) + "', '" + quoted(client) + "', " +
             std::to_string(now_ - age) + ", " + std::to_string(rssi) + ", " + std::to_string(snr) +
             ")");
  }

  // Doubles each single quote so the text is a valid SQL literal: "a'b" becomes "a''b".
  static std::string quoted(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out;
  }

  // Lists every alert as "station@ap#id " with a trailing blank, or returns "" when there are
  // none. The fixed order lets each test compare one exact string.
  std::string alerts() const {
    qtest::Rows rows = db_.query(
        "SELECT stationmacaddress || '@' || apmacaddress || '#' || alertid FROM alerts "
        "ORDER BY alertid, apmacaddress, stationmacaddress");
    std::string listed;
    for (const auto& row : rows) listed += *row[0] + " ";
    return listed;
  }

  // Taken from the fixed clock that check_alerts also reads, so every reading's age is exact.
  int32_t now_ = 0;
};

TEST_F(AlertsTest, ConsecutiveWeakReadingsRaiseOnceWhileTheRowExists) {
  // The readings span 120 seconds, inside the 180-second window, and make three, which is
  // consecutivecount. They are one short of the window rule's four, so 1002 does not fire.
  for (int age : {150, 90, 30}) reading(kAp1, kClient, age, -85, 40);
  check_alerts();
  EXPECT_EQ(alerts(), std::string(kClient) + "@" + kAp1 + "#1001 ");
  qtest::Rows rows =
      db_.query("SELECT alerttimestamp, acknowledge, emailed, cleared, alertstatus FROM alerts");
  ASSERT_EQ(rows.size(), 1u);
  // The new row is stamped with the evaluation's "now", not with a reading's time.
  EXPECT_EQ(std::stol(*rows[0][0]), now_);
  // The acknowledge, emailed and cleared columns are joined into one string, so all three must be
  // 0.
  EXPECT_EQ(*rows[0][1] + *rows[0][2] + *rows[0][3], "000");
  EXPECT_EQ(*rows[0][4], "new");
  // Acknowledged or not, the row keeps the alert from being raised again.
  db_.exec("UPDATE alerts SET acknowledge = 1");
  // This fourth reading also brings four readings into the 600-second window. That is why only
  // rows with id 1001 are counted.
  reading(kAp1, kClient, 0, -90, 40);
  check_alerts();
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM alerts WHERE alertid = 1001"), "1");
}

TEST_F(AlertsTest, WindowRuleNeedsWindowcountReadingsInWindowlengthCycles) {
  // Spread so that no three fall within the consecutive rule's 180 seconds.
  for (int age : {590, 500, 400}) reading(kAp1, kClient, age, -85, 40);
  check_alerts();
  EXPECT_EQ(alerts(), "") << "three weak readings are one too few";
  // This makes four readings inside 600 seconds (ages 590, 500, 400, 300). Still no three fall
  // within 180 seconds: 500 to 300 spans 200.
  reading(kAp1, kClient, 300, -85, 40);
  reading(kAp1, kClient, 900, -85, 40);  // outside the window: does not count
  check_alerts();
  EXPECT_EQ(alerts(), std::string(kClient) + "@" + kAp1 + "#1002 ");
}

// Ages 170 to 0 fit both windows. An RSSI of -90 is below -80 and an SNR of 3 is below 10, so all
// four rules fire for the one pair.
TEST_F(AlertsTest, OneClientCanHoldAllFourReadingAlerts) {
  for (int age : {170, 120, 60, 0}) reading(kAp1, kClient, age, -90, 3);
  check_alerts();
  const std::string pair = std::string(kClient) + "@" + kAp1;
  EXPECT_EQ(alerts(), pair + "#1001 " + pair + "#1002 " + pair + "#1003 " + pair + "#1004 ");
}

// Alerts are kept per client and access point pair, so one client is counted separately on each
// access point.
TEST_F(AlertsTest, ClientWeakOnTwoAccessPointsGetsOneAlertEach) {
  for (int age : {120, 60, 0}) {
    reading(kAp1, kClient, age, -85, 40);
    reading(kAp2, kClient, age, -85, 40);
  }
  check_alerts();
  EXPECT_EQ(alerts(),
            std::string(kClient) + "@" + kAp1 + "#1001 " + kClient + "@" + kAp2 + "#1001 ");
}

// The window's lower bound is now - 180 and is inclusive. kAp2 keeps only two readings inside it,
// one short of consecutivecount.
TEST_F(AlertsTest, ReadingOnTheWindowsLowerBoundCounts) {
  reading(kAp1, kClient, 180, -85, 40);
  reading(kAp1, kClient, 60, -85, 40);
  reading(kAp1, kClient, 0, -85, 40);
  reading(kAp2, kClient, 181, -85, 40);  // one second too old
  reading(kAp2, kClient, 60, -85, 40);
  reading(kAp2, kClient, 0, -85, 40);
  check_alerts();
  EXPECT_EQ(alerts(), std::string(kClient) + "@" + kAp1 + "#1001 ");
}

// A timeouts count of 5 raises 1005 and 4 does not. The alert's station column holds the access
// point's own MAC.
TEST_F(AlertsTest, SilentAccessPointRaises1005AtFiveTimeouts) {
  db_.exec(std::string("INSERT INTO accesspoints (apmacaddress, timeouts) VALUES ('") + kAp1 +
           "', 5)");
  db_.exec(std::string("INSERT INTO accesspoints (apmacaddress, timeouts) VALUES ('") + kAp2 +
           "', 4)");
  check_alerts();
  EXPECT_EQ(alerts(), std::string(kAp1) + "@" + kAp1 + "#1005 ");
}

// With every threshold 0 each window covers only timestamps at or after now. The future reading
// counts and the one 100 seconds old does not. An RSSI of -50 and an SNR of -1 are both below 0,
// so kAp1 gets all four ids.
TEST_F(AlertsTest, ZeroThresholdsLookBackNothing) {
  agent_config = {};
  reading(kAp1, kClient, -5, -50, -1);  // stamped in the future: inside a zero window
  reading(kAp2, kClient, 100, -50, -1);
  check_alerts();
  const std::string pair = std::string(kClient) + "@" + kAp1;
  EXPECT_EQ(alerts(), pair + "#1001 " + pair + "#1002 " + pair + "#1003 " + pair + "#1004 ");
}

// Every hit of a rule over many clients is looked up and, when new, inserted,
// all within one evaluation: each pair gets exactly one row, a row already
// there (acknowledged, older) is left as it was, and a MAC holding a quote
// is matched and stored as it stands.
TEST_F(AlertsTest, ManyHitsAreRecordedOnceEachAndExistingRowsStayAsTheyWere) {
  // 40 generated clients plus the quoted one make 41.
  std::vector<std::string> clients;
  for (int i = 0; i < 40; ++i) {
    char mac[18];
    // 17 characters plus the terminating zero fill the 18-byte buffer exactly.
    std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02X", i);
    clients.push_back(mac);
  }
  clients.push_back("02:00:00:00'00:FF");
  for (size_t i = 0; i < clients.size(); ++i) {
    for (int age : {120, 60, 0}) reading(kAp1, clients[i].c_str(), age, -85, 40);
    // Clients 0, 3, …, 39 already hold an acknowledged 1001 row stamped 1234.
    if (i % 3 == 0) {
      db_.exec("INSERT INTO alerts VALUES ('" + quoted(clients[i]) + "', '" + kAp1 +
               "', 1001, 1234, 1, 0, 0)");
    }
  }
  // Rounds 41 / 3 up: (41 + 2) / 3 = 14, matching the 14 multiples of 3 from 0 to 39.
  const size_t existing = (clients.size() + 2) / 3;
  check_alerts();
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM alerts WHERE alertid = 1001"),
            std::to_string(clients.size()));
  EXPECT_EQ(db_.scalar("SELECT COUNT(DISTINCT stationmacaddress) FROM alerts"),
            std::to_string(clients.size()));
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM alerts WHERE alerttimestamp = 1234 AND "
                       "acknowledge = 1"),
            std::to_string(existing));
  // The other 27 rows are new: stamped now_ and not acknowledged.
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM alerts WHERE alerttimestamp = " +
                       std::to_string(now_) + " AND acknowledge = 0"),
            std::to_string(clients.size() - existing));
  // Inside the SQL literal the quote is doubled, so this matches the stored MAC with a single
  // quote.
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM alerts WHERE stationmacaddress = '02:00:00:00''00:FF'"),
            "1");
  // A second evaluation finds a row for every pair and adds none.
  check_alerts();
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM alerts"), std::to_string(clients.size()));
}

}  // namespace
