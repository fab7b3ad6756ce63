// Access point names and alert mail settings through the console's JSON
// interface: names set on the settings routes and shown by every route that
// names an access point (/metrics labels escaped), the mail settings with
// where each value in effect comes from, and the test message through a
// real SMTP server (aiosmtpd), a refusing scripted peer and a closed port.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "tests/mail/scripted_peer.h"
#include "tests/support/database.h"
#include "tests/support/process.h"
#include "tests/support/smtp_server.h"
#include "tests/web/console_process.h"

namespace {

using webtest::body_json;
using webtest::headers;
using webtest::json;

// Two access points and the laptop, a client seen on the first.
constexpr const char kAp1[] = "00:3A:99:A1:00:03";
constexpr const char kAp2[] = "00:3A:99:B2:00:03";
constexpr const char kLaptop[] = "00:1A:2B:3C:4D:5E";
// Set in the console's environment. The mail tests show it overriding a sender stored from the
// console.
constexpr const char kEnvSender[] = "env-sender@site.test";

// One database with two access points, a client with readings on the
// first, an alert on each and a gap of the second; one console whose
// environment sets the mail sender. Built once for the suite; each test
// leaves names and mail settings as it found them (none).
class NamesAndMail : public testing::Test {
 protected:
  // An exception here is kept rather than thrown out of the suite setup. Each test's SetUp then
  // fails with its text.
  static void SetUpTestSuite() {
    try {
      db_ = new qtest::TestDatabase();
      // Readings stamped now fall within the hour that the client history test asks for.
      const std::string now = std::to_string(std::time(nullptr));
      // The laptop's reading on ap1 feeds the overview's client counts, the client list and the
      // history. The alert on ap2 uses ap2's own MAC as its station. The gap on ap2 is the one the
      // health line reports.
      db_->exec_all({
          std::string("INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity) VALUES ('") +
              kAp1 + "', '10.0.0.2', 1, 'public')",
          std::string("INSERT INTO accesspoints (apmacaddress, apipaddress, snmpversion, snmpcommunity) VALUES ('") +
              kAp2 + "', '10.0.0.3', 1, 'public')",
          std::string("INSERT INTO txlevels VALUES ('") + kAp1 + "', 1, 2, 3, 4, 5)",
          std::string("INSERT INTO clients (clientname, apmacaddress, apinterface, clientmacaddress, rssi, snr, ssid, "
                      "readingtimestamp) VALUES ('laptop', '") +
              kAp1 + "', 1, '" + kLaptop + "', -60, 30, 'lab', " + now + ")",
          std::string("INSERT INTO signals VALUES ('") + kAp1 + "', '" + kLaptop + "', " + now + ", -60, 30)",
          std::string("INSERT INTO alerts (stationmacaddress, apmacaddress, alertid, alerttimestamp) VALUES ('") +
              kLaptop + "', '" + kAp1 + "', 1001, " + now + ")",
          std::string("INSERT INTO alerts (stationmacaddress, apmacaddress, alertid, alerttimestamp) VALUES ('") +
              kAp2 + "', '" + kAp2 + "', 1005, " + now + ")",
          std::string("INSERT INTO gaps VALUES ('poller_killed', '") + kAp2 + "', " + now + ", " + now +
              ", 1, '10.0.0.3: the poller passed its deadline')",
      });
      console_ = new webtest::ConsoleProcess(qtest::agent_env_embedded(*db_),
                                             {{"QUORVANE_MAIL_SENDER", kEnvSender}});
    } catch (const std::exception& error) {
      setup_error_ = error.what();
    }
  }
  static void TearDownTestSuite() {
    delete console_;
    delete db_;
  }

  void SetUp() override {
    // The test stops here, before it touches a console or database that may not exist.
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    client_ = console_->client();
    session_ = webtest::login(*client_);
  }
  // TearDown runs after a failed assertion as well, so a failing test still leaves no names or
  // mail settings behind.
  void TearDown() override { db_->exec_all({"DELETE FROM ap_names", "DELETE FROM mail_settings"}); }

  json get(const std::string& path) {
    httplib::Result result = client_->Get(path.c_str(), headers(session_));
    EXPECT_TRUE(result && result->status == 200) << path << ": " << (result ? result->body : "no answer");
    return body_json(result);
  }
  // No answer gives an empty string, so every search of it fails with npos.
  std::string metrics() {
    httplib::Result result = client_->Get("/metrics", headers(session_));
    return result ? result->body : "";
  }
  // Any method other than POST is sent as PUT.
  httplib::Result send(const std::string& method, const std::string& path, const json& body) {
    if (method == "POST") return client_->Post(path.c_str(), headers(session_), body.dump(), "application/json");
    return client_->Put(path.c_str(), headers(session_), body.dump(), "application/json");
  }
  // Edits ap1 as the settings page does, with name and location.
  httplib::Result name_ap1(const json& name, const json& location) {
    return send("PUT", std::string("/api/settings/access-points/") + kAp1,
                json{{"address", "10.0.0.2"}, {"snmp", {{"version", "2c"}}}, {"name", name}, {"location", location}});
  }
  // Returns the first item whose key equals the value, or null when none does.
  static json find_by(const json& list, const char* key, const std::string& value) {
    for (const json& item : list) {
      if (item.contains(key) && item[key] == value) return item;
    }
    return nullptr;
  }
  json put_mail(const json& settings) {
    httplib::Result result = send("PUT", "/api/settings/mail", settings);
    EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no answer");
    return body_json(result);
  }
  json test_message() {
    // The test message is asked for with an empty object as its body.
    httplib::Result result = send("POST", "/api/settings/mail/test", json::object());
    EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no answer");
    return body_json(result);
  }

  static qtest::TestDatabase* db_;
  static webtest::ConsoleProcess* console_;
  static std::string setup_error_;
  std::unique_ptr<httplib::Client> client_;
  webtest::Session session_;
};

qtest::TestDatabase* NamesAndMail::db_ = nullptr;
webtest::ConsoleProcess* NamesAndMail::console_ = nullptr;
std::string NamesAndMail::setup_error_;

TEST_F(NamesAndMail, ANameShowsWhereverItsAccessPointDoes) {
  // A quote and a backslash inside the name exercise the escaping of the /metrics labels.
  const std::string name = "Lobby \"east\" \\ wing";
  // Two blanks before the name and one after; the answer holds the name without them.
  httplib::Result saved = name_ap1("  " + name + " ", "Ground floor");
  ASSERT_TRUE(saved && saved->status == 200) << (saved ? saved->body : "no answer");
  EXPECT_EQ(body_json(saved)["name"], name) << "blanks at the ends go";

  json ap = find_by(get("/api/settings/access-points")["access_points"], "mac", kAp1);
  EXPECT_EQ(ap["name"], name);
  EXPECT_EQ(ap["location"], "Ground floor");
  json overview = get("/api/overview");
  json card = find_by(overview["access_points"], "mac", kAp1);
  EXPECT_EQ(card["name"], name);
  EXPECT_EQ(card["location"], "Ground floor");
  // An access point without a name shows null, not an empty string.
  EXPECT_EQ(find_by(overview["access_points"], "mac", kAp2)["name"], nullptr) << "the other has none";
  EXPECT_EQ(find_by(overview["client_counts"], "ap_mac", kAp1)["ap_name"], name);
  json alert = find_by(get("/api/alerts")["alerts"], "station_mac", kLaptop);
  EXPECT_EQ(alert["ap_name"], name);
  EXPECT_EQ(alert["ap_location"], "Ground floor");
  EXPECT_EQ(find_by(get("/api/clients")["clients"], "mac", kLaptop)["ap_name"], name);
  json history = get(std::string("/api/clients/") + kLaptop + "/history?range=hour");
  ASSERT_EQ(history["locations"].size(), 1u) << history.dump();
  EXPECT_EQ(history["locations"][0]["ap_name"], name);

  // Beside the MAC label, escaped as the exposition format wants.
  const std::string text = metrics();
  EXPECT_NE(text.find(std::string("quorvane_ap_up{ap=\"") + kAp1 +
                      "\",ap_name=\"Lobby \\\"east\\\" \\\\ wing\",ap_location=\"Ground floor\",address=\"10.0.0.2\"}"),
            std::string::npos)
      << text;
  // A series whose labels end with the name and location and whose value is -60, the laptop's
  // reading on ap1.
  EXPECT_NE(text.find(std::string("ap=\"") + kAp1 + "\",ap_name=\"Lobby \\\"east\\\" \\\\ wing\",ap_location=\"Ground "
                                                    "floor\"} -60\n"),
            std::string::npos)
      << text;
  // An unnamed access point carries the labels with empty values rather than leaving them out.
  EXPECT_NE(text.find(std::string("quorvane_ap_up{ap=\"") + kAp2 + "\",ap_name=\"\",ap_location=\"\","),
            std::string::npos)
      << text;

  // An edit without the fields keeps them; empty ones remove them.
  httplib::Result kept = send("PUT", std::string("/api/settings/access-points/") + kAp1,
                              json{{"address", "10.0.0.2"}, {"snmp", {{"version", "2c"}}}});
  ASSERT_TRUE(kept && kept->status == 200);
  EXPECT_EQ(body_json(kept)["name"], name);
  // An empty name and a null location each remove their field. Once both are gone, the ap_names
  // row goes too.
  httplib::Result removed = name_ap1("", nullptr);
  ASSERT_TRUE(removed && removed->status == 200);
  EXPECT_EQ(body_json(removed)["name"], nullptr);
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM ap_names"), "0");
  EXPECT_EQ(find_by(get("/api/alerts")["alerts"], "station_mac", kLaptop)["ap_name"], nullptr);
}

// Names stored by other means (SQL) still reach /metrics as one label.
TEST_F(NamesAndMail, MetricsEscapeLineFeedsInNames) {
  db_->exec(std::string("INSERT INTO ap_names VALUES ('") + kAp2 + "', 'Store' || ASCII_CHAR(10) || 'room', NULL)");
  // A line feed inside a label value is written as \n, so the series stays on one line.
  EXPECT_NE(metrics().find("ap_name=\"Store\\nroom\",ap_location=\"\""), std::string::npos) << metrics();
}

TEST_F(NamesAndMail, NamesAreOneLineOfAtMostAHundredCharacters) {
  std::string long_name;
  // Each é is two bytes in UTF-8, so the limit counts characters: 100 of them pass and 101 do not.
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA9";  // 100 characters, 200 bytes
  struct Case {
    std::string name;
    const char* error;  // on the name field; null when accepted
  } cases[] = {
      {long_name, nullptr},
      {long_name + "x", "a name or location has at most 100 characters"},
      {"Lobby\nBcc: x", "a name or location is one line without control characters"},
      {"Tab\there", "a name or location is one line without control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Result result = name_ap1(c.name, "");
    ASSERT_TRUE(result);
    if (c.error == nullptr) {
      EXPECT_EQ(result->status, 200) << result->body;
      EXPECT_EQ(body_json(result)["name"], c.name);
    } else {
      EXPECT_EQ(result->status, 400);
      EXPECT_EQ(body_json(result)["fields"]["name"], c.error) << result->body;
    }
  }
  // A number in place of a string is refused with 400.
  httplib::Result wrong_type = name_ap1(7, "");
  ASSERT_TRUE(wrong_type);
  EXPECT_EQ(wrong_type->status, 400);
}

TEST_F(NamesAndMail, HealthLineNamesTheAccessPointOfTheLatestGap) {
  // Only checks that an answer came.
  ASSERT_TRUE(send("PUT", std::string("/api/settings/access-points/") + kAp2,
                   json{{"address", "10.0.0.3"}, {"snmp", {{"version", "2c"}}}, {"name", "Store room"}}));
  json health = get("/api/overview")["health"];
  // The line appends the access point's name and MAC in brackets after the gap's detail.
  EXPECT_NE(health["line"].get<std::string>().find(
                std::string("the poller passed its deadline [access point Store room, ") + kAp2 + "]"),
            std::string::npos)
      << health.dump();
  EXPECT_EQ(health["last_gap"]["ap_mac"], kAp2);

  // A gap of an access point the agent could not poll names it by address.
  const std::string later = std::to_string(std::time(nullptr) + 60);
  db_->exec("INSERT INTO gaps VALUES ('poller_killed', NULL, " + later + ", " + later +
            ", 1, '10.0.0.3: no result from its poller within 45 seconds')");
  health = get("/api/overview")["health"];
  // The row is removed before the checks, so a failing expectation does not leave it for later
  // tests.
  db_->exec("DELETE FROM gaps WHERE apmacaddress IS NULL");
  EXPECT_NE(health["line"].get<std::string>().find(
                std::string("within 45 seconds [access point Store room, ") + kAp2 + "]"),
            std::string::npos)
      << health.dump();
}

TEST_F(NamesAndMail, MailSettingsSayWhereEachValueComesFrom) {
  // With nothing stored by the console, the recipients come from the defaults, the port is 25 and
  // the sender comes from the environment. Mail is off.
  json mail = get("/api/settings/mail");
  EXPECT_EQ(mail["console"]["to"], nullptr);
  EXPECT_EQ(mail["in_effect"]["to"]["source"], "default");
  EXPECT_EQ(mail["in_effect"]["port"]["value"], "25");
  EXPECT_EQ(mail["in_effect"]["sender"]["value"], kEnvSender);
  EXPECT_EQ(mail["in_effect"]["sender"]["source"], "environment");
  EXPECT_EQ(mail["in_effect"]["sender"]["variable"], "QUORVANE_MAIL_SENDER");
  EXPECT_EQ(mail["on"], false);

  // The recipients are trimmed and joined with ", ", and an empty cc becomes null. The sender
  // stored here is kept, but the environment's sender stays in effect.
  mail = put_mail({{"to", " ops@site.test ,noc@site.test"}, {"cc", ""}, {"sender", "db@site.test"},
                   {"server", "mail.site.test"}, {"port", 2525}});
  EXPECT_EQ(mail["console"]["to"], "ops@site.test, noc@site.test");
  EXPECT_EQ(mail["console"]["cc"], nullptr);
  EXPECT_EQ(mail["in_effect"]["to"]["source"], "console");
  EXPECT_EQ(mail["in_effect"]["port"]["value"], "2525");
  EXPECT_EQ(mail["in_effect"]["sender"]["value"], kEnvSender) << "the environment still wins";
  EXPECT_EQ(mail["console"]["sender"], "db@site.test");
  EXPECT_EQ(mail["on"], true);
  EXPECT_EQ(mail["problem"], nullptr);
  // The port is stored in the mailport column.
  EXPECT_EQ(db_->scalar("SELECT mailport FROM mail_settings"), "2525");
}

TEST_F(NamesAndMail, MailSettingsAreChecked) {
  struct Case {
    json settings;
    const char* field;
  } cases[] = {
      {{{"to", "ops@site.test, Ops Team"}}, "to"},
      {{{"cc", "<lead@site.test>"}}, "cc"},
      {{{"to", "ops@site.test\r\nRCPT TO:<x@y>"}}, "to"},
      {{{"sender", "a b@site.test"}}, "sender"},
      {{{"server", "mail.site.test; rm"}}, "server"},
      {{{"port", 0}}, "port"},
      {{{"port", 65536}}, "port"},
      {{{"port", "25"}}, "port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    httplib::Result result = send("PUT", "/api/settings/mail", c.settings);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    EXPECT_TRUE(body_json(result)["fields"].contains(c.field)) << result->body;
  }
  // A refused PUT stores nothing.
  EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM mail_settings"), "0");
}

TEST_F(NamesAndMail, TestMessageGoesThroughARealServer) {
  qtest::SmtpServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  // The recipients in the answer come in order, "to" before "cc", and the server stores them one
  // per line in that order.
  put_mail({{"to", "ops@site.test"}, {"cc", "lead@site.test"}, {"server", "127.0.0.1"}, {"port", server.port()}});
  json answer = test_message();
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["server"], "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(answer["recipients"], json({"ops@site.test", "lead@site.test"}));
  // Only the start of the reply is checked: a 250 code followed by a space.
  EXPECT_EQ(answer["reply"].get<std::string>().rfind("250 ", 0), 0u) << answer.dump();
  ASSERT_EQ(server.messages(), 1);
  // The envelope sender is the environment's value, since no other sender was set.
  EXPECT_EQ(server.stored(1, "from"), kEnvSender);
  EXPECT_EQ(server.stored(1, "rcpt"), "ops@site.test\nlead@site.test\n");
  std::string body;
  auto fields = qtest::header_fields(server.stored(1, "eml"), &body);
  EXPECT_EQ(fields.find("Subject")->second, "Quorvane Monitor test message");
  // The body names the session's user, admin.
  EXPECT_NE(body.find("sent from the web console by admin"), std::string::npos) << body;
}

// A server that refuses: its own words come back, with smtpc's reading.
TEST_F(NamesAndMail, TestMessageShowsTheRefusingServersAnswer) {
  // The peer greets, accepts the first command with 250 and refuses the second with 553.
  std::vector<smtptest::Step> script{smtptest::Send("220 mx.site.test ESMTP\r\n")};
  for (const char* reply : {"250 mx.site.test\r\n", "553 5.7.1 <env-sender@site.test>: Sender address rejected\r\n"}) {
    for (const smtptest::Step& step : smtptest::Answer(reply)) script.push_back(step);
  }
  smtptest::ScriptedPeer peer(script);
  put_mail({{"to", "ops@site.test"}, {"server", "127.0.0.1"}, {"port", peer.port()}});
  json answer = test_message();
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  // The error is the mail library's reading of the refusal; the reply is the server's own line
  // without its CRLF.
  EXPECT_EQ(answer["error"], "Server won't accept sender");
  EXPECT_EQ(answer["reply"], "553 5.7.1 <env-sender@site.test>: Sender address rejected");
  std::vector<std::string> lines = peer.finish();
  ASSERT_EQ(lines.size(), 2u) << peer.failure();
  // The second command the peer received carries the environment's sender.
  EXPECT_EQ(lines[1], "MAIL FROM: <env-sender@site.test>\r\n");
}

TEST_F(NamesAndMail, TestMessageSaysWhyItCouldNotConnect) {
  const int closed = qtest::free_port(false);
  put_mail({{"to", "ops@site.test"}, {"server", "127.0.0.1"}, {"port", closed}});
  json answer = test_message();
  EXPECT_EQ(answer["ok"], false);
  // Which way it failed, as the mail library knows it: here nothing listens.
  EXPECT_EQ(answer["error"], "Connection to mailserver failed: connection refused");
  // No server spoke, so there is no reply to show.
  EXPECT_EQ(answer["reply"], nullptr);

  // Without a recipient there is nobody to send to.
  put_mail({{"server", "127.0.0.1"}});
  httplib::Result result = send("POST", "/api/settings/mail/test", json::object());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 409);
  EXPECT_NE(body_json(result)["error"].get<std::string>().find("no recipient"), std::string::npos);
}

}  // namespace
