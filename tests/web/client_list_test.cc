// The clients list that the console keeps between requests: whatever
// changes in the database after an answer (a row the agent updates, inserts,
// or that an administrator deletes, the thresholds, an access point's name)
// shows in the next answer; and the list's order and texts whatever path the
// rows took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/connection.h"
#include "core/odbc.h"
#include "tests/support/database.h"
#include "tests/web/console_process.h"
#include "web/src/client_list.h"

namespace {

using webtest::body_json;
using webtest::headers;
using webtest::json;

constexpr const char kAp[] = "00:3A:99:A1:00:03";

std::string client_row(int id, const std::string& name_sql, const std::string& mac, int rssi, int seen) {
  return "INSERT INTO clients (id, clientname, apmacaddress, apinterface, clientmacaddress, clientipaddress, "
         "clientuptime, rssi, snr, datarate, dups, retries, fails, ssid, readingtimestamp, reporteddatarate) "
         "VALUES (" + std::to_string(id) + ", " + name_sql + ", '" + kAp + "', 1, '" + mac + "', '10.0.0.9', 5, " +
         std::to_string(rssi) + ", 30, 27, 0, 0, 0, 'lab', " + std::to_string(seen) + ", 54)";
}

class ClientList : public testing::Test {
 protected:
  void SetUp() override {
    db_.exec_all({"INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity) "
                  "VALUES ('" + std::string(kAp) + "', '127.0.0.1', 1, 'public')",
                  "INSERT INTO configuration (rssithreshold, snrthreshold, windowlength, windowcount, "
                  "consecutivecount) VALUES (-80, 10, 5, 3, 3)",
                  client_row(1, "'laptop'", "00:1A:2B:00:00:01", -60, 1000),
                  client_row(2, "'phone'", "00:1A:2B:00:00:02", -70, 1000)});
    console_ = std::make_unique<webtest::ConsoleProcess>(qtest::agent_env_embedded(db_));
    client_ = console_->client();
    session_ = webtest::login(*client_);
  }

  json clients(const std::string& query = "") {
    httplib::Result result = client_->Get(("/api/clients" + query).c_str(), headers(session_));
    EXPECT_TRUE(result && result->status == 200) << console_->log();
    return result ? body_json(result)["clients"] : json();
  }
  static std::vector<std::string> field(const json& list, const char* key) {
    std::vector<std::string> values;
    for (const json& client : list) values.push_back(client[key].is_null() ? "null" : client[key].dump());
    return values;
  }

  qtest::TestDatabase db_;
  std::unique_ptr<webtest::ConsoleProcess> console_;
  std::unique_ptr<httplib::Client> client_;
  webtest::Session session_;
};

// Each change lands between two requests of the same list, which the
// console has answered (and kept) just before.
TEST_F(ClientList, EveryChangeOfTheDatabaseShowsInTheNextAnswer) {
  struct Step {
    const char* what;
    std::vector<std::string> statements;
    const char* key;
    std::vector<std::string> expected;
  } steps[] = {
      {"an agent's update", {"UPDATE clients SET rssi = -85, readingtimestamp = 1060 WHERE id = 2"}, "rssi",
       {"-60", "-85"}},
      {"the weak flag of the thresholds", {"UPDATE configuration SET rssithreshold = -55"}, "weak_rssi",
       {"true", "true"}},
      {"a new client", {client_row(3, "'camera'", "00:1A:2B:00:00:03", -50, 1060)}, "name",
       {"\"camera\"", "\"laptop\"", "\"phone\""}},
      {"a row deleted", {"DELETE FROM clients WHERE id = 1"}, "name", {"\"camera\"", "\"phone\""}},
      {"an access point's name",
       {"INSERT INTO ap_names (apmacaddress, apname, aplocation) VALUES ('" + std::string(kAp) + "', 'Lobby', '')"},
       "ap_name", {"\"Lobby\"", "\"Lobby\""}},
  };
  for (const Step& step : steps) {
    clients();
    clients();
    db_.exec_all(step.statements);
    EXPECT_EQ(field(clients(), step.key), step.expected) << step.what;
    // And the same again from what the console kept.
    EXPECT_EQ(field(clients(), step.key), step.expected) << step.what;
  }
}

// A transaction that began before the newest writer but commits after it
// (the agent's worker and the replay of its spool, say) leaves the table's
// count and its newest writer as they were: the answer changes all the same.
TEST_F(ClientList, AnOlderTransactionCommittingLateShowsToo) {
  const std::string owner = std::string("DRIVER=") + kDriverName + ";DBNAME=" + db_.path() + ";UID=SYSDBA;PWD=";
  OdbcConnection older(owner), newer(owner);
  ASSERT_TRUE(older.connected() && newer.connected());
  ASSERT_TRUE(older.begin().ok);
  ASSERT_TRUE(older.run("SELECT COUNT(*) FROM clients").ok);  // the transaction starts here
  ASSERT_TRUE(newer.run("UPDATE clients SET rssi = -61 WHERE id = 1").ok);
  EXPECT_EQ(field(clients(), "rssi"), (std::vector<std::string>{"-61", "-70"}));
  ASSERT_TRUE(older.run("UPDATE clients SET rssi = -71 WHERE id = 2").ok);
  ASSERT_TRUE(older.commit().ok);
  EXPECT_EQ(field(clients(), "rssi"), (std::vector<std::string>{"-61", "-71"}));
}

// An alert names its client as the client's newest row does (by reading
// time, a row without one last), in the alerts list and the overview alike,
// and a name changed since shows at once.
TEST_F(ClientList, AlertsNameTheirClientsByTheNewestRow) {
  db_.exec_all({client_row(3, "'phone-on-ap2'", "00:1A:2B:00:00:02", -70, 1100),
                client_row(4, "'phone-unstamped'", "00:1A:2B:00:00:02", -70, 0),
                "UPDATE clients SET readingtimestamp = NULL WHERE id = 4",
                "INSERT INTO alerts (stationmacaddress, apmacaddress, alertid, alerttimestamp) VALUES "
                "('00:1A:2B:00:00:02', '" + std::string(kAp) + "', 1001, 1200)",
                "INSERT INTO alerts (stationmacaddress, apmacaddress, alertid, alerttimestamp) VALUES "
                "('00:1A:2B:00:00:01', '" + std::string(kAp) + "', 1003, 1190)",
                "INSERT INTO alerts (stationmacaddress, apmacaddress, alertid, alerttimestamp) VALUES "
                "('02:00:00:00:00:09', '" + std::string(kAp) + "', 1002, 1180)",
                "INSERT INTO alerts (stationmacaddress, apmacaddress, alertid, alerttimestamp) VALUES "
                "('00:1A:2B:00:00:01', '" + std::string(kAp) + "', 1005, 1170)"});
  auto names_in = [&](const char* path, const char* key) {
    httplib::Result result = client_->Get(path, headers(session_));
    EXPECT_TRUE(result && result->status == 200) << console_->log();
    return result ? field(body_json(result)[key], "client_name") : std::vector<std::string>();
  };
  const std::vector<std::string> expected{"\"phone-on-ap2\"", "\"laptop\"", "null", "null"};
  EXPECT_EQ(names_in("/api/alerts", "alerts"), expected);
  EXPECT_EQ(names_in("/api/overview", "open_alerts"), expected);
  db_.exec("UPDATE clients SET clientname = 'laptop-renamed' WHERE id = 1");
  EXPECT_EQ(names_in("/api/alerts", "alerts")[1], "\"laptop-renamed\"");
}

// Names of every length come back whole, whether the database hands them
// over in the row or as a blob of their own; NULLs sort first, ties keep the
// order of id, in both directions.
TEST_F(ClientList, NamesAndOrder) {
  const std::string inline_name(1000, 'n');
  const std::string blob_name = std::string(1001, 'm') + "\xe9";  // not UTF-8: shown as ISO 8859-1
  db_.exec_all({"DELETE FROM clients",
                client_row(1, "'" + blob_name + "'", "00:1A:2B:00:00:01", -60, 1000),
                client_row(2, "NULL", "00:1A:2B:00:00:02", -60, 1000),
                client_row(3, "'" + inline_name + "'", "00:1A:2B:00:00:03", -70, 1000),
                client_row(4, "''", "00:1A:2B:00:00:04", -70, 1000),
                client_row(5, "'" + inline_name + "'", "00:1A:2B:00:00:05", -60, 1000)});
  json by_name = clients();
  EXPECT_EQ(field(by_name, "id"), (std::vector<std::string>{"2", "4", "1", "3", "5"}));
  EXPECT_EQ(by_name[2]["name"], std::string(1001, 'm') + "\u00e9");
  EXPECT_EQ(by_name[3]["name"], inline_name);
  EXPECT_TRUE(by_name[0]["name"].is_null());

  struct Case {
    const char* query;
    std::vector<std::string> ids;
  } cases[] = {{"?sort=name&order=desc", {"3", "5", "1", "4", "2"}},
               {"?sort=rssi", {"3", "4", "1", "2", "5"}},
               {"?sort=rssi&order=desc", {"1", "2", "5", "3", "4"}},
               // Filtered lists read their rows apart, in the same order.
               {"?sort=rssi&order=desc&ssid=lab", {"1", "2", "5", "3", "4"}},
               {"?sort=name&ap=00:3a:99:a1:00:03", {"2", "4", "1", "3", "5"}}};
  for (const Case& c : cases) EXPECT_EQ(field(clients(c.query), "id"), c.ids) << c.query;
}

// The overview's sums of the rows: grouped and ordered as the database
// groups and orders texts (trailing spaces do not count, the shorter text
// is padded with spaces, NULL first).
TEST(ClientRowSums, GroupAndOrderAsTheDatabaseDoes) {
  auto row = [](int64_t id, qweb::Cell ap, std::optional<int64_t> radio, qweb::Cell ssid,
                std::optional<int64_t> seen) {
    qweb::ClientRow r;
    r.id = id;
    r.ap_mac = std::move(ap);
    r.radio = radio;
    r.ssid = std::move(ssid);
    r.seen = seen;
    return r;
  };
  const std::string a = "00:3A:99:A1:00:03", b = "00:3A:99:A1:00:04";
  const std::vector<qweb::ClientRow> rows = {
      row(1, a, 1, std::string("lab "), 500), row(2, a, 1, std::string("lab"), 600),
      row(3, a, 1, std::string("lab\x01"), 500), row(4, a, std::nullopt, std::string("lab"), 500),
      row(5, std::nullopt, 2, std::nullopt, 500), row(6, b + " ", 1, std::nullopt, 700),
      row(7, b, 1, std::nullopt, 800), row(8, b, 2, std::string("old"), 100),
      row(9, b, 2, std::string("unstamped"), std::nullopt)};

  std::vector<std::string> groups;
  for (const qweb::ClientCount& count : qweb::recent_client_counts(rows, 500)) {
    groups.push_back(count.ap_mac.value_or("NULL") + "|" + (count.radio ? std::to_string(*count.radio) : "NULL") +
                     "|" + count.ssid.value_or("NULL") + "|" + std::to_string(count.clients));
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"NULL|2|NULL|1", a + "|NULL|lab|1", a + "|1|lab\x01|1",
                                              a + "|1|lab |2", b + " |1|NULL|2"}));
  EXPECT_EQ(qweb::newest_reading_by_ap(rows), (std::map<std::string, int64_t>{{a, 600}, {b + " ", 800}}));
}

}  // namespace
