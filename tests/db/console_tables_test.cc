// What the agent reads of the web console's own tables: the access points'
// names for alert mail, and the alert mail settings set in the console,
// which the agent's own settings file and environment override; and a
// database without those tables, which the agent does without.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "agent/alert_mail.h"
#include "agent/alert_mail_text.h"
#include "agent/db/console_mail_settings.h"
#include "agent/db/unmailed_alerts.h"
#include "agent/mail/alert_notice.h"
#include "agent/settings.h"
#include "agent/settings_file.h"
#include "core/mail_settings.h"
#include "tests/db/db_fixture.h"
#include "tests/support/process.h"
#include "tests/support/smtp_server.h"

namespace {

constexpr const char kApMac[] = "00:3A:99:A1:00:03";
constexpr const char kClientMac[] = "00:1A:2B:3C:4D:60";
constexpr const char* kMailVariables[] = {"QUORVANE_MAIL_SERVER", "QUORVANE_MAIL_PORT",
                                          "QUORVANE_MAIL_SENDER", "QUORVANE_MAIL_TO",
                                          "QUORVANE_MAIL_CC",     "QUORVANE_MAIL_DEADLINE"};

// The agent's database, with the working directory bin/ of an installation
// tree whose conf/ and logs/ the mail step uses.
class ConsoleTablesTest : public AgentDatabaseTest {
 protected:
  void SetUp() override {
    for (const char* name : kMailVariables) unsetenv(name);
    for (const char* dir : {"bin", "conf", "logs"}) mkdir(tree_.file(dir).c_str(), 0755);
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(tree_.file("bin").c_str()), 0);
    forget_settings_file();
    AgentDatabaseTest::SetUp();
  }
  void TearDown() override {
    AgentDatabaseTest::TearDown();
    for (const char* name : kMailVariables) unsetenv(name);
    forget_settings_file();
    ASSERT_EQ(chdir(previous_), 0);
  }
  void write_settings(const std::string& text) {
    qtest::write_file(tree_.file("conf/quorvaneagent.conf"), text);
    forget_settings_file();
  }
  // One weak-signal alert of the client on the access point, raised now.
  void raise_alert() {
    add_access_point(kApMac, "10.0.0.2");
    db_.exec(std::string("INSERT INTO alerts VALUES ('") + kClientMac + "', '" + kApMac +
             "', 1001, " + std::to_string(clock_.now()) + ", 0, 0, 0)");
  }
  MailSettingsInEffect in_effect() {
    return mail_settings_in_effect(agent_settings_file(), load_console_mail_settings(),
                                   kDefaultAlertSender);
  }

  qtest::TempDir tree_;
  char previous_[4096];
};

TEST_F(ConsoleTablesTest, AlertsCarryTheirAccessPointsNames) {
  raise_alert();
  db_.exec(std::string("INSERT INTO ap_names VALUES ('") + kApMac +
           "', 'Lobby ''east''', 'Ground floor')");
  std::vector<unmailed_alert> alerts;
  auto [out, err] = captured([&] { alerts = load_unmailed_alerts(0); });
  EXPECT_EQ(out + err, "");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].apname, "Lobby 'east'");
  EXPECT_EQ(alerts[0].aplocation, "Ground floor");
  EXPECT_NE(alert_mail_body(alerts).find("Access point: Lobby 'east' (00:3A:99:A1:00:03)\r\n"),
            std::string::npos);
}

// A database made without the console: no names, no console settings, and
// not a word about the missing tables.
TEST_F(ConsoleTablesTest, WithoutTheConsolesTablesMacsAlone) {
  raise_alert();
  db_.exec("DROP TABLE ap_names");
  db_.exec("DROP TABLE mail_settings");
  std::vector<unmailed_alert> alerts;
  ConsoleMailSettings console;
  auto [out, err] = captured([&] {
    alerts = load_unmailed_alerts(0);
    console = load_console_mail_settings();
  });
  EXPECT_EQ(out + err, "");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].apname, "");
  EXPECT_NE(alert_mail_body(alerts).find("Access point: 00:3A:99:A1:00:03\r\n"), std::string::npos);
  EXPECT_FALSE(console.to || console.cc || console.sender || console.server || console.port);
}

// Each value from the first place that sets it: the environment, the
// settings file, the console, the default.
TEST_F(ConsoleTablesTest, OwnSettingsWinOverTheConsoles) {
  db_.exec(
      "INSERT INTO mail_settings (mailto, mailcc, mailsender, mailserver, mailport) VALUES "
      "('db-to@site.test', 'db-cc@site.test', NULL, 'db.site.test', 2525)");
  MailSettingsInEffect settings = in_effect();
  EXPECT_EQ(settings.to.value, "db-to@site.test");
  EXPECT_EQ(settings.to.source, MailSettingSource::kConsole);
  EXPECT_EQ(settings.port.value, "2525");
  EXPECT_EQ(settings.sender.value, kDefaultAlertSender);
  EXPECT_EQ(settings.sender.source, MailSettingSource::kDefault);

  write_settings("mail_server = file.site.test\nmail_to = file-to@site.test\n");
  setenv("QUORVANE_MAIL_TO", "env-to@site.test", 1);
  setenv("QUORVANE_MAIL_PORT", "2600", 1);
  settings = in_effect();
  EXPECT_EQ(settings.to.value, "env-to@site.test");
  EXPECT_EQ(settings.to.source, MailSettingSource::kEnvironment);
  EXPECT_EQ(settings.port.value, "2600");
  EXPECT_EQ(settings.server.value, "file.site.test");
  EXPECT_EQ(settings.server.source, MailSettingSource::kFile);
  EXPECT_EQ(settings.cc.value, "db-cc@site.test");
  EXPECT_EQ(settings.cc.source, MailSettingSource::kConsole);

  // An environment variable set empty still wins: it turns the value off.
  setenv("QUORVANE_MAIL_TO", "", 1);
  EXPECT_EQ(in_effect().to.value, "");
}

// The mail step follows the console's settings, read anew each cycle, and
// the agent's own settings file where it sets a value.
TEST_F(ConsoleTablesTest, MailStepFollowsTheConsolesSettings) {
  qtest::SmtpServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  raise_alert();
  db_.exec(std::string("INSERT INTO ap_names (apmacaddress, apname) VALUES ('") + kApMac +
           "', 'Lobby')");
  db_.exec(
      "INSERT INTO mail_settings (mailto, mailsender, mailserver, mailport) VALUES "
      "('db-to@site.test', 'monitor@site.test', '127.0.0.1', " +
      std::to_string(server.port()) + ")");
  std::optional<int32_t> unmailed;
  auto [out, err] = captured([&] { unmailed = mail_new_alerts(clock_.now()); });
  ASSERT_EQ(unmailed, std::optional<int32_t>(0)) << out << err << server.log();
  ASSERT_EQ(server.messages(), 1);
  EXPECT_EQ(server.stored(1, "rcpt"), "db-to@site.test\n");
  EXPECT_EQ(server.stored(1, "from"), "monitor@site.test");
  std::string body;
  auto fields = qtest::header_fields(server.stored(1, "eml"), &body);
  EXPECT_EQ(fields.find("Subject")->second, "Quorvane Monitor Alert: Lobby (00:3A:99:A1:00:03)");
  EXPECT_NE(body.find("Access point: Lobby (00:3A:99:A1:00:03)"), std::string::npos);

  // The next alert goes where the settings file says, whatever the console says.
  write_settings("mail_to = file-to@site.test\n");
  clock_.advance(60);
  db_.exec(std::string("INSERT INTO alerts VALUES ('") + kClientMac + "', '" + kApMac +
           "', 1003, " + std::to_string(clock_.now()) + ", 0, 0, 0)");
  captured([&] { unmailed = mail_new_alerts(clock_.now()); });
  ASSERT_EQ(unmailed, std::optional<int32_t>(0));
  ASSERT_EQ(server.messages(), 2);
  EXPECT_EQ(server.stored(2, "rcpt"), "file-to@site.test\n");
}

}  // namespace
