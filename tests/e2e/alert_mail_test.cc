// Alert mail through the real agent: daemon cycles over simulated access
// points, a real SMTP server (aiosmtpd) that stores what it accepts, and the
// alerts table's emailed column.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "tests/e2e/agent_tree.h"
#include "tests/support/database.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/smtp_server.h"
#include "tests/support/snmpsim.h"

namespace {

using e2e::Access;
using e2e::AgentTree;
using e2e::v2c_ap;
using qtest::SmtpServer;

constexpr const char kApMac[] = "00:3A:99:A1:00:03";
constexpr const char kHostileApMac[] = "00:3A:99:A8:00:03";

// Settings that mail to two To and one CC recipient through port.
std::string mail_settings(int port) {
  return "mail_server = 127.0.0.1\n"
         "mail_port = " +
         std::to_string(port) +
         "\n"
         "mail_sender = monitor@site.test\n"
         "mail_to = ops@site.test, noc@site.test   # the operators\n"
         "mail_cc = lead@site.test\n";
}

// A TCP port that takes connections but never says a word.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class AlertMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One weak reading raises the rules "in a row"; the window rules need a
    // second, so a second cycle raises new alerts and a third none.
    db_.exec(
        "UPDATE configuration SET rssithreshold = -80, snrthreshold = 10, windowlength = 5, "
        "windowcount = 2, consecutivecount = 1");
  }

  // Serves the data file as an access point of the inventory (version 2c).
  std::unique_ptr<qtest::SnmpSim> serve_listed(const std::string& data_file,
                                               const std::string& mac) {
    auto sim = e2e::serve(qtest::snmpsim_data_file(data_file));
    e2e::add_to_inventory(db_, v2c_ap(mac, sim->address()));
    return sim;
  }
  std::string scalar(const std::string& sql) { return db_.scalar(sql); }
  // "<station>#<alertid>:<emailed>" of every alert, in a fixed order.
  std::string alerts() {
    std::string text;
    for (const auto& row : db_.query("SELECT stationmacaddress, alertid, emailed FROM alerts "
                                     "ORDER BY alertid, stationmacaddress")) {
      text += *row[0] + "#" + *row[1] + ":" + *row[2] + "\n";
    }
    return text;
  }
  // The alerts of the two weak clients of ap1 for the given rules, with
  // their emailed values.
  static std::string weak(const std::string& rules_and_mailed) {
    std::string text;
    for (size_t at = 0; at < rules_and_mailed.size(); at += 7) {
      const std::string rule = rules_and_mailed.substr(at, 6);  // "1001:1"
      text += "00:1A:2B:3C:4D:60#" + rule + "\n00:1A:2B:3C:4D:62#" + rule + "\n";
    }
    return text;
  }
  std::string logs() {
    std::string text;
    for (const auto& row : db_.query("SELECT logmessage FROM logs ORDER BY logtimestamp")) {
      text += *row[0] + "\n";
    }
    return text;
  }

  qtest::TestDatabase db_;
};

TEST_F(AlertMailTest, OneMessagePerCycleWithItsNewAlerts) {
  SmtpServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  auto sim = serve_listed("ap1.snmprec", kApMac);
  AgentTree agent(db_, Access::kEmbedded);
  agent.write_settings(mail_settings(server.port()));

  agent.daemon_cycles(1);
  ASSERT_EQ(server.messages(), 1) << agent.err() << server.log();
  EXPECT_EQ(alerts(), weak("1001:1 1003:1")) << "exactly the alerts listed are marked";
  EXPECT_EQ(server.stored(1, "from"), "monitor@site.test");
  EXPECT_EQ(server.stored(1, "rcpt"), "ops@site.test\nnoc@site.test\nlead@site.test\n");
  std::string body;
  auto fields = qtest::header_fields(server.stored(1, "eml"), &body);
  EXPECT_EQ(fields.find("Subject")->second, "Quorvane Monitor Alert");
  EXPECT_EQ(fields.find("From")->second, "<monitor@site.test>");
  EXPECT_EQ(fields.find("To")->second, "<ops@site.test>, <noc@site.test>");
  EXPECT_EQ(fields.find("CC")->second, "<lead@site.test>");
  EXPECT_EQ(fields.find("Content-Type")->second, "text/plain; charset=UTF-8");
  for (const std::string& text :
       {std::string("4 new alerts:\r\n"),
        std::string("Weak signal (readings in a row) (alert 1001)"),
        std::string("Poor signal-to-noise ratio (readings in a row) (alert 1003)"),
        std::string("Client:       phone-2 (00:1A:2B:3C:4D:60), address 192.168.100.22\r\n"),
        std::string("Client:       tablet-4 (00:1A:2B:3C:4D:62), address 10.0.0.4\r\n"),
        std::string("Access point: ") + kApMac + "\r\n", "AP address:   " + sim->address() + "\r\n",
        std::string(" UTC: RSSI -85 dBm, SNR 5 dB\r\n"),
        std::string("An event or series of events has occured on your network.")}) {
    EXPECT_NE(body.find(text), std::string::npos) << text << "\nin\n" << body;
  }
  EXPECT_LT(body.find("(alert 1003)"), body.find("\r\n--\r\n"))
      << "the list comes before the signature";
  EXPECT_EQ(body.find("(alert 1002)"), std::string::npos);
  EXPECT_EQ(logs(), "");

  agent.daemon_cycles(1);
  ASSERT_EQ(server.messages(), 2) << agent.err();
  EXPECT_EQ(alerts(), weak("1001:1 1002:1 1003:1 1004:1"));
  auto second = server.stored(2, "eml");
  EXPECT_NE(second.find("4 new alerts:"), std::string::npos) << second;
  EXPECT_NE(second.find("(alert 1004)"), std::string::npos) << second;
  EXPECT_EQ(second.find("(alert 1001)"), std::string::npos) << "mailed once only";

  agent.daemon_cycles(1);
  EXPECT_EQ(server.messages(), 2) << "a cycle without new alerts mails nothing";
  EXPECT_EQ(logs(), "");
}

// A server that never answers holds the mail step no longer than its
// deadline, however long smtpc's time-out per step.
TEST_F(AlertMailTest, TheMailStepEndsAtItsDeadline) {
  auto sim = serve_listed("ap1.snmprec", kApMac);
  AgentTree agent(db_, Access::kEmbedded);
  agent.set_env("QUORVANE_SMTP_TIMEOUT", "60");
  agent.set_env("QUORVANE_MAIL_DEADLINE", "2");
  SilentServer silent;
  agent.write_settings(mail_settings(silent.port()));
  const auto began = std::chrono::steady_clock::now();
  agent.daemon_cycles(1);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  EXPECT_EQ(alerts(), weak("1001:0 1003:0"));
  EXPECT_NE(logs().find("; the mail step's deadline of 2 seconds passed; 4 alerts stay unmailed.\n"),
            std::string::npos)
      << logs() << agent.err();
}

// Nothing listening, a server that never greets, a server that refuses the
// message: each cycle logs one row and marks nothing; a server that takes
// the message then gets every alert left.
TEST_F(AlertMailTest, FailedMailLeavesTheAlertsForTheNextCycle) {
  auto sim = serve_listed("ap1.snmprec", kApMac);
  AgentTree agent(db_, Access::kEmbedded);
  agent.set_env("QUORVANE_SMTP_TIMEOUT", "1");

  const qtest::ReservedPort closed(false);  // bound, never listening: refused
  agent.write_settings(mail_settings(closed.port()));
  agent.daemon_cycles(1);
  EXPECT_EQ(alerts(), weak("1001:0 1003:0"));
  EXPECT_EQ(logs(), "Alert mail through 127.0.0.1:" + std::to_string(closed.port()) +
                        " failed: Connection to mailserver failed: connection refused (smtpc error 3, last reply 0); "
                        "4 alerts stay unmailed.\n")
      << agent.err();

  SilentServer silent;
  agent.write_settings(mail_settings(silent.port()));
  agent.daemon_cycles(1);
  EXPECT_EQ(alerts(), weak("1001:0 1002:0 1003:0 1004:0"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM logs"), "2");
  EXPECT_NE(logs().find("failed: Unable to read from socket, fatal (smtpc error 4, last reply 0); "
                        "8 alerts stay unmailed.\n"),
            std::string::npos)
      << logs();

  // A server that refuses every message, each alert alone too, says nothing
  // about any one alert: none is marked refused.
  SmtpServer refusing(SmtpServer::Mode::kRefuse);
  ASSERT_TRUE(refusing.ready()) << refusing.log();
  agent.write_settings(mail_settings(refusing.port()));
  agent.daemon_cycles(1);
  EXPECT_EQ(alerts(), weak("1001:0 1002:0 1003:0 1004:0"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM logs"), "4");
  EXPECT_NE(logs().find("failed: Server rejected mail!! (smtpc error 9, last reply 554 5.7.1 "
                        "refused by the test); the 8 alerts go one by one.\n"),
            std::string::npos)
      << logs();
  EXPECT_NE(logs().find("the server refused each of the first 3 alerts alone too, so it refuses "
                        "every message; 8 alerts stay unmailed.\n"),
            std::string::npos)
      << logs();

  SmtpServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  agent.write_settings(mail_settings(server.port()));
  agent.daemon_cycles(1);
  ASSERT_EQ(server.messages(), 1) << agent.err();
  EXPECT_NE(server.stored(1, "eml").find("8 new alerts:"), std::string::npos);
  EXPECT_EQ(alerts(), weak("1001:1 1002:1 1003:1 1004:1"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM logs"), "4");
}

// Recipients the settings cannot give (a display name, a line break) stop
// the mail before any connection; a message goes out when the server takes
// at least one recipient; when it refuses every one, nothing is sent. Only
// what went out is marked.
TEST_F(AlertMailTest, RefusedRecipients) {
  SmtpServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  auto sim = serve_listed("ap1.snmprec", kApMac);
  AgentTree agent(db_, Access::kEmbedded);
  const std::string base = "mail_server = 127.0.0.1\nmail_port = " + std::to_string(server.port()) +
                           "\nmail_sender = monitor@site.test\n";
  const std::string through = "Alert mail through 127.0.0.1:" + std::to_string(server.port());

  agent.write_settings(base + "mail_to = Ops Team <ops@site.test>\n");
  agent.daemon_cycles(1);
  EXPECT_EQ(logs(),
            "Alert mail not sent: the recipient \"Ops Team <ops@site.test>\" is not a plain "
            "address; 4 alerts stay unmailed.\n");

  agent.write_settings(base + "mail_to = refused-1@site.test\nmail_cc = refused-2@site.test\n");
  agent.daemon_cycles(1);
  EXPECT_EQ(server.messages(), 0);
  EXPECT_EQ(alerts(), weak("1001:0 1002:0 1003:0 1004:0"));
  EXPECT_NE(
      logs().find(through + " failed: Server won't accept recipient (smtpc error 1027, last reply "
                            "550 5.1.1 no such mailbox); 8 alerts stay unmailed.\n"),
      std::string::npos)
      << logs();

  agent.write_settings(base + "mail_to = refused-1@site.test, ops@site.test\n");
  agent.daemon_cycles(1);
  ASSERT_EQ(server.messages(), 1) << agent.err();
  EXPECT_EQ(server.stored(1, "rcpt"), "ops@site.test\n");
  EXPECT_EQ(alerts(), weak("1001:1 1002:1 1003:1 1004:1"));
  EXPECT_NE(logs().find(through + ": the server refused 1 of 2 recipients.\n"), std::string::npos)
      << logs();
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM logs"), "3");
}

// Mail off (no recipient) changes nothing; turned on, it mails what is
// raised from then on, never what was raised while it was off.
TEST_F(AlertMailTest, AlertsRaisedWhileMailWasOffAreNeverMailed) {
  qtest::FixedClock clock;  // the agents below read their time from here
  SmtpServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  auto sim = serve_listed("ap1.snmprec", kApMac);
  AgentTree agent(db_, Access::kEmbedded);
  agent.write_settings("mail_server = 127.0.0.1\nmail_port = " + std::to_string(server.port()) +
                       "\n");
  agent.daemon_cycles(1);
  EXPECT_EQ(alerts(), weak("1001:0 1003:0"));
  EXPECT_EQ(server.messages(), 0);
  EXPECT_EQ(logs(), "");

  // Times are whole seconds: a period with mail on begins with the second
  // its first cycle begins in, so that cycle must start a later second, as
  // it does where the daemon runs on (cycles lie a poll interval apart).
  clock.advance(e2e::kPollInterval);
  agent.write_settings(mail_settings(server.port()));
  agent.daemon_cycles(1);
  ASSERT_EQ(server.messages(), 1) << agent.err();
  EXPECT_EQ(alerts(), weak("1001:0 1002:1 1003:0 1004:1"));

  // Off again (the environment's empty lists win over the file); alerts
  // raised meanwhile stay out of the mail once it is back on.
  db_.exec("DELETE FROM alerts WHERE alertid = 1001");
  agent.set_env("QUORVANE_MAIL_TO", "");
  agent.set_env("QUORVANE_MAIL_CC", "");
  agent.daemon_cycles(1);
  clock.advance(e2e::kPollInterval);
  agent.set_env("QUORVANE_MAIL_TO", "ops@site.test");
  agent.daemon_cycles(1);
  EXPECT_EQ(server.messages(), 1);
  EXPECT_EQ(alerts(), weak("1001:0 1002:1 1003:0 1004:1"));
  EXPECT_EQ(logs(), "");
}

// Client names built to add header lines, end the data or start commands
// arrive as text in the body; the message and its envelope are as set.
TEST_F(AlertMailTest, HostileClientNamesArriveAsBodyText) {
  SmtpServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  auto sim = serve_listed("ap-hostile-names.snmprec", kHostileApMac);
  AgentTree agent(db_, Access::kEmbedded);
  agent.write_settings(mail_settings(server.port()));
  agent.daemon_cycles(1);

  ASSERT_EQ(server.messages(), 1) << agent.err();
  EXPECT_EQ(server.stored(1, "rcpt"), "ops@site.test\nnoc@site.test\nlead@site.test\n");
  std::string body;
  auto fields = qtest::header_fields(server.stored(1, "eml"), &body);
  std::string names;
  for (const auto& [name, value] : fields) names += name + " ";
  EXPECT_EQ(names, "CC Content-Transfer-Encoding Content-Type Date From MIME-Version Subject To ");
  EXPECT_EQ(fields.find("Subject")->second, "Quorvane Monitor Alert");
  for (const char* text : {
           "Client:       evil\\x0D\\x0ABcc: victim@attacker.example\\x0D\\x0ASubject: owned "
           "(00:1A:2B:3C:70:01)",
           "Client:       \\x0D\\x0A.\\x0D\\x0AMAIL FROM:<spoof@attacker.example>\\x0D\\x0ARCPT "
           "TO:<victim@attacker.example>\\x0D\\x0ADATA (00:1A:2B:3C:70:02)",
           "Client:       .dot-first (00:1A:2B:3C:70:03)",
           "Client:       J\xC3\xBCrgen\xE2\x80\x99s phone (00:1A:2B:3C:70:04)",
           "Client:       caf\\xE9\\x1B[31m (00:1A:2B:3C:70:05)",
           "10 new alerts:",
       }) {
    EXPECT_NE(body.find(text), std::string::npos) << text << "\nin\n" << body;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM alerts WHERE emailed = 1"), "10");
}

// A server that refuses the messages listing one client's alerts (for its
// name, say) gets the alerts one by one: the others are mailed, that
// client's are marked refused (2) and never sent again, and the next cycle's
// alerts go out the same way instead of waiting behind them for ever.
TEST_F(AlertMailTest, AnAlertRefusedForItsContentHoldsBackNoOther) {
  SmtpServer server(SmtpServer::Mode::kRefuseMarked, "dot-first");
  ASSERT_TRUE(server.ready()) << server.log();
  auto sim = serve_listed("ap-hostile-names.snmprec", kHostileApMac);
  AgentTree agent(db_, Access::kEmbedded);
  agent.write_settings(mail_settings(server.port()));

  agent.daemon_cycles(1);
  EXPECT_EQ(server.messages(), 8) << agent.err() << server.log();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM alerts WHERE emailed = 1"), "8");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM alerts WHERE emailed = 2 AND "
                   "stationmacaddress = '00:1A:2B:3C:70:03'"),
            "2");
  EXPECT_NE(logs().find("refused by the test); the 10 alerts go one by one.\n"), std::string::npos)
      << logs();
  EXPECT_NE(logs().find("refused by the test) for alert 1001 of 00:1A:2B:3C:70:03 on " +
                        std::string(kHostileApMac)),
            std::string::npos)
      << logs();
  EXPECT_NE(logs().find("the alert is marked refused and not sent again.\n"), std::string::npos);

  agent.daemon_cycles(1);  // raises the window rules' alerts
  EXPECT_EQ(server.messages(), 16) << agent.err();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM alerts WHERE emailed = 0"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM alerts WHERE emailed = 2"), "4");
}

// Names that, escaped for the body, would exceed SMTP's 998 characters a
// line (the real server then refuses the whole message) are cut and marked.
TEST_F(AlertMailTest, LongNamesKeepEveryLineWithinSmtpsLimit) {
  SmtpServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  auto sim = serve_listed("ap-long-names.snmprec", "00:3A:99:AA:00:03");
  AgentTree agent(db_, Access::kEmbedded);
  agent.write_settings(mail_settings(server.port()));
  agent.daemon_cycles(1);

  ASSERT_EQ(server.messages(), 1) << agent.err() << server.log() << logs();
  const std::string message = server.stored(1, "eml");
  size_t longest = 0;
  for (size_t at = 0; at < message.size();) {
    size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    longest = std::max(longest, end - at);
    at = end + 1;
  }
  EXPECT_LE(longest, 998u + 1) << "a line and its CR";
  EXPECT_NE(message.find("Client:       \\xFF\\xFF"), std::string::npos) << message;
  EXPECT_NE(message.find("nnnn [cut] (00:1A:2B:3C:71:02)"), std::string::npos) << message;
  EXPECT_NE(message.find("\\xFF [cut] (00:1A:2B:3C:71:01)"), std::string::npos) << message;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM alerts WHERE emailed = 1"), "4");
}

TEST_F(AlertMailTest, MailedThroughTheServer) {
  if (!qtest::server_available())
    GTEST_SKIP() << "the Firebird server is not running (scripts/test starts it)";
  SmtpServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  auto sim = serve_listed("ap1.snmprec", kApMac);
  AgentTree agent(db_, Access::kServer);
  agent.write_settings(mail_settings(server.port()));
  agent.daemon_cycles(1);
  EXPECT_EQ(server.messages(), 1) << agent.out() << agent.err();
  EXPECT_EQ(alerts(), weak("1001:1 1003:1")) << "the agent's login may mark alerts as mailed";
}

}  // namespace
