// The connection settings, the driver's diagnostics and the database log.
#include <gtest/gtest.h>

#include "agent/db/connection.h"
#include "agent/db/diagnostics.h"
#include "agent/db/inventory.h"
#include "agent/db/log.h"
#include "agent/db/statement.h"
#include "odbc_driver/conn_string.h"
#include "tests/db/db_fixture.h"
#include "tests/support/process.h"
#include "tests/agent/settings_tree.h"

namespace {

// Each diagnostic block on standard error begins with this text, then the caption and a blank
// line. The caption and the records themselves go to standard output.
constexpr const char kHeaderPrefix[] =
    "\nThe driver reported the following diagnostics while running ";

using SettingsTest = qtest::SettingsTree;

TEST_F(SettingsTest, DefaultsWithoutFileOrEnvironment) {
  connection_settings settings = load_connection_settings();
  EXPECT_EQ(settings.driver, "Firebird/InterBase(r) driver for QuorvaneMonitor");
  EXPECT_EQ(settings.dbname, "localhost:quorvanemonitor");
  EXPECT_EQ(settings.user, "quorvaneagent");
  EXPECT_EQ(settings.password, "");
  // The four keys are joined by ';'. An empty password is still written, as "PWD=".
  EXPECT_EQ(
      build_connection_string(settings),
      "DRIVER=Firebird/InterBase(r) driver for QuorvaneMonitor;DBNAME=localhost:quorvanemonitor;"
      "UID=quorvaneagent;PWD=");
}

TEST_F(SettingsTest, FileOverridesDefaultsAndEnvironmentOverridesFile) {
  // Whole-line and trailing '#' comments are dropped, blanks around '=' and the key are trimmed,
  // and an unknown key is ignored.
  write_settings(
      "# settings of the agent\n"
      "dbname = /srv/qm/quorvanemonitor.fdb\n"
      "  user=monitor   # the login\n"
      "password = s3cret\n"
      "unknown = ignored\n");
  // The environment wins for user alone. The other values come from the file, and the driver from
  // the default.
  setenv("QUORVANE_DB_USER", "fromenv", 1);
  connection_settings settings = load_connection_settings();
  EXPECT_EQ(settings.driver, "Firebird/InterBase(r) driver for QuorvaneMonitor");
  EXPECT_EQ(settings.dbname, "/srv/qm/quorvanemonitor.fdb");
  EXPECT_EQ(settings.user, "fromenv");
  EXPECT_EQ(settings.password, "s3cret");
}

TEST(ConnectionString, BracesValuesOdbcWouldMisreadAndNeverCuts) {
  std::string long_path = "/" + std::string(200, 'd') + "/quorvanemonitor.fdb";
  connection_settings settings{"Driver", long_path, "agent", "pa;ss}word"};
  std::string text = build_connection_string(settings);
  // A value holding ';' or '}' is wrapped in braces, with each '}' inside doubled: "pa;ss}word"
  // becomes "{pa;ss}}word}". The 220-character path is written whole.
  EXPECT_EQ(text, "DRIVER=Driver;DBNAME=" + long_path + ";UID=agent;PWD={pa;ss}}word}");
  settings.password = " lead";
  // Only the password changes, so the offset of ";PWD=" found in the first string still applies.
  EXPECT_EQ(build_connection_string(settings).substr(text.find(";PWD=")), ";PWD={ lead}");
  settings.password = "\ttab\t";
  // Leading or trailing blanks and tabs also get braces, so the driver keeps them.
  EXPECT_EQ(build_connection_string(settings).substr(text.find(";PWD=")), ";PWD={\ttab\t}");
}

// What the agent writes, the driver reads back: every value whole, with the
// blanks and tabs at its ends that an unbraced value would lose.
TEST(ConnectionString, DriverReadsBackEveryValue) {
  // Includes a leading '{', an empty password and a user starting with a tab.
  const std::string passwords[] = {"s3cret", "\tpass", "pass\t", " pass ", "pa;ss}word", "{x", ""};
  for (const std::string& password : passwords) {
    connection_settings settings{"Firebird driver", "/srv/qm/db.fdb", "\tagent", password};
    qodbc::Attributes attrs;
    // The driver's own parser must return each value exactly as the agent wrote it.
    ASSERT_TRUE(qodbc::parse_connection_string(build_connection_string(settings), &attrs));
    EXPECT_EQ(settings.driver, attrs["DRIVER"]);
    EXPECT_EQ(settings.dbname, attrs["DBNAME"]);
    EXPECT_EQ(settings.user, attrs["UID"]);
    EXPECT_EQ(password, attrs["PWD"]) << "[" << password << "]";
  }
}

TEST_F(SettingsTest, FailedConnectionShowsDiagnosticsButNeverThePassword) {
  setenv("QUORVANE_DB_NAME", tree_.file("missing.fdb").c_str(), 1);
  setenv("QUORVANE_DB_PASSWORD", "Tr0ub4dor-and-3", 1);
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC conn = SQL_NULL_HDBC;
  // Starts at 1, so the expected 0 can only come from odbc_connect.
  int connected = 1;
  auto [out, err] = captured([&] { connected = odbc_connect(&env, &conn); });
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(err, std::string(kHeaderPrefix) + "SQLDriverConnect\n\n");
  // rfind(…, 0) tests that the output starts with the caption.
  EXPECT_EQ(out.rfind("SQLDriverConnect\n", 0), 0u) << out;
  EXPECT_NE(out.find("missing.fdb"), std::string::npos) << "Firebird's message names the file";
  EXPECT_EQ(out.find("Tr0ub4dor"), std::string::npos);
  EXPECT_EQ(err.find("Tr0ub4dor"), std::string::npos);
  // Called even after the failed connect, to free whatever handles it allocated.
  odbc_disconnect(env, conn);
}

TEST_F(SettingsTest, LongDiagnosticIsCutTo255AndEndsTheListing) {
  // Firebird names the file it could not open, so a long path makes a long
  // message.
  setenv("QUORVANE_DB_NAME", ("/tmp/" + std::string(300, 'd') + "/x.fdb").c_str(), 1);
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC conn = SQL_NULL_HDBC;
  auto [out, err] = captured([&] { EXPECT_EQ(odbc_connect(&env, &conn), 0); });
  odbc_disconnect(env, conn);
  const std::string caption = "SQLDriverConnect\n";
  ASSERT_EQ(out.rfind(caption, 0), 0u) << out;
  // One record only: "STATE:1:native:" and a message of exactly 255 characters.
  std::string record = out.substr(caption.size());
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record.substr(record.size() - 2), "\n\n");
  record.erase(record.size() - 2);
  EXPECT_EQ(record.find("08001:1:"), 0u) << record;
  // Finds the third colon. "08001" is five characters with a colon at 5; searching from 6 finds
  // the colon after the record number, and the next one ends the native code. The message starts
  // just past it.
  size_t message_start = record.find(':', record.find(':', 6) + 1) + 1;
  EXPECT_EQ(record.size() - message_start, 255u) << record;
  // Nothing after the first caption repeats it, so the listing ends after the cut record.
  EXPECT_EQ(out.find(caption, caption.size()), std::string::npos) << "no second record";
}

using AgentLinkTest = AgentDatabaseTest;

TEST_F(AgentLinkTest, FailingStatementPrintsCaptionAndRecords) {
  auto [out, err] = captured([] {
    run_statement("odbc_set_status", "UPDATE no_such_table SET x = 1",
                  "Error writing status to DB (odbc_set_status).");
  });
  // The third argument is the caption used both in the standard error header and on standard
  // output.
  EXPECT_EQ(err, std::string(kHeaderPrefix) + "Error writing status to DB (odbc_set_status).\n\n");
  // "caption\nSTATE:record:native:message\n\n" per record, numbered from 1.
  const std::string first = "Error writing status to DB (odbc_set_status).\n";
  ASSERT_EQ(out.rfind(first, 0), 0u) << out;
  std::string record = out.substr(first.size());
  // A five-character SQLSTATE puts ":1:" at index 5, the first record.
  EXPECT_EQ(record.find(":1:"), 5u) << "a five-character SQLSTATE first: " << record;
  // Firebird reports the unquoted table name in upper case.
  EXPECT_NE(out.find("NO_SUCH_TABLE"), std::string::npos) << out;
}

TEST_F(AgentLinkTest, UpdateMatchingNoRowPrintsHeaderAlone) {
  auto [out, err] = captured([] {
    run_statement("update_ap_entries",
                  "UPDATE accesspoints SET timeouts=0 WHERE apmacaddress='00:00:00:00:00:00'",
                  "Error updating APs (update_ap_entries).");
  });
  // An UPDATE that matches no row is reported with the header, but with no records on standard
  // output.
  EXPECT_EQ(err, std::string(kHeaderPrefix) + "Error updating APs (update_ap_entries).\n\n");
  EXPECT_EQ(out, "");
}

TEST_F(AgentLinkTest, LogToDbJoinsPiecesKeepsQuotesAndSkipsEmpty) {
  // An empty list of pieces writes no row.
  log_to_db({});
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM logs"), "0");
  log_to_db({"Timeout: No Response from ", "127.0.0.1", " (it's gone)"});
  qtest::Rows rows = db_.query("SELECT logtimestamp, logmessage FROM logs");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][1], "Timeout: No Response from 127.0.0.1 (it's gone)");
  // The row is stamped with the fixture's fixed clock.
  EXPECT_EQ(*rows[0][0], std::to_string(clock_.now()));
}

TEST_F(AgentLinkTest, LogTextEndsAtFirstZeroByte) {
  std::string piece("before\0after", 12);
  log_to_db({piece, "!"});
  // Each piece is cut at its first zero byte, and the later pieces still follow: "before" plus
  // "!".
  EXPECT_EQ(db_.scalar("SELECT logmessage FROM logs"), "before!");
}

}  // namespace

namespace {

// The same text as kHeaderPrefix, followed by the caption and a blank line.
std::string header(const std::string& caption) {
  return "\nThe driver reported the following diagnostics while running " + caption + "\n\n";
}

TEST(StatementSteps, WithoutConnectionEveryStepPrintsItsCaptionAlone) {
  // Runs without the fixture, so db_conn is expected to be null with no connection made.
  ASSERT_EQ(db_conn, nullptr);
  // Writers take every step whatever fails: allocate, execute, free.
  auto [out, err] = captured([] { odbc_set_status(); });
  // A writer reports all three failed steps in order: allocate, execute, free.
  EXPECT_EQ(err, header("Error allocating stmt (odbc_set_status).") +
                     header("Error writing status to DB (odbc_set_status).") +
                     header("Error freeing stmt (odbc_set_status)."));
  EXPECT_EQ(out, "");
  // Readers stop at the failed allocation.
  auto [config_out, config_err] = captured([] { odbc_get_config(); });
  EXPECT_EQ(config_err, header("Error allocating stmt (odbc_get_config)."));
  auto [aps_out, aps_err] = captured([] { odbc_get_APs(); });
  EXPECT_EQ(aps_err, header("Error allocating stmt (odbc_get_APs)."));
  // A failed load leaves the access point list empty.
  EXPECT_EQ(count_aps(), 0);
}

}  // namespace

// The attachment ended from outside (as a server stopped mid-cycle, or an
// administrator, would end it): the first failed step prints its
// diagnostics once, with the one line that says the connection is lost;
// every later step of the run fails without a word. A new connection starts
// afresh.
TEST_F(AgentLinkTest, ALostConnectionCostsOneDiagnosticNotOnePerStatement) {
  // The attachment id is read through the agent's own statement, so the attachment ended below is
  // the agent's connection, not the test database's.
  std::string attachment;
  {
    Statement statement("test");
    ASSERT_TRUE(statement.execute("SELECT CURRENT_CONNECTION FROM RDB$DATABASE", "select"));
    ASSERT_TRUE(statement.fetch());
    attachment = statement.get_text(1, 32);
  }
  // Deleting from Firebird's monitoring table ends that attachment from outside.
  db_.exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + attachment);

  auto [out, err] = captured([] {
    // Fifty writes fail, but only the first prints anything.
    for (int i = 0; i < 50; ++i) write_log_db_entry("lost " + std::to_string(i));
    Statement statement("test");
    EXPECT_FALSE(statement.execute("SELECT 1 FROM RDB$DATABASE", "select"));
    EXPECT_FALSE(statement.fetch());
  });
  // The lost state stays set until a new connection is made.
  EXPECT_TRUE(database_lost());
  const std::string header = std::string(kHeaderPrefix) + "Error writing log to DB (write_log_db_entry).\n\n";
  EXPECT_EQ(err, header +
                     "The database connection is lost: this run's remaining database steps are "
                     "skipped.\n")
      << err;
  // The records of the one failed step, which name the ended attachment.
  EXPECT_EQ(out.find("Error writing log to DB"), 0u) << out;
  // No second block of records follows the first.
  EXPECT_EQ(out.find("Error writing log to DB", 1), std::string::npos) << out;
  EXPECT_NE(out.find("connection shutdown"), std::string::npos) << out;

  odbc_disconnect(db_env, db_conn);
  // A fresh connection clears the lost state.
  ASSERT_EQ(odbc_connect(&db_env, &db_conn), 1);
  EXPECT_FALSE(database_lost());
  auto [out2, err2] = captured([] { write_log_db_entry("after"); });
  EXPECT_EQ(err2, "");
  // Only "after" was stored; none of the fifty lost writes reached the table.
  EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM logs"), "1");
}
