// The shared ODBC connection against real Firebird databases: rows and
// values whole, parameters bound, transactions, and failures handed back
// with the driver's diagnostics instead of printed.
#include "core/odbc.h"

#include <gtest/gtest.h>

#include <string>

#include "core/connection.h"
#include "tests/support/database.h"

namespace {

// Exercises the shared ODBC connection against Firebird databases that the test support creates
// once per suite. Each test opens OdbcConnection objects and sends statements through run with
// optional bound parameters. It then reads the OdbcResult: ok, rows of optional text cells,
// changed counts, and on failure the step, state and message. Tests that write to the logs table
// delete their own rows before they end. Transactions are checked with separate reader
// connections, which see only what has been committed.
std::string owner_of(const std::string& dbname) {
  return build_connection_string({kDriverName, dbname, "SYSDBA", ""});
}

// The database is built once in SetUpTestSuite and shared by every test, so row counts depend on
// each test cleaning up after itself.
class OdbcConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new qtest::TestDatabase(); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  // Connects to the embedded database as SYSDBA with an empty password.
  std::string embedded() const { return owner_of(db_->embedded_name()); }
  static qtest::TestDatabase* db_;
};
qtest::TestDatabase* OdbcConnectionTest::db_ = nullptr;

TEST_F(OdbcConnectionTest, ParametersGoInAsValuesAndCellsComeBackWhole) {
  OdbcConnection connection(embedded());
  ASSERT_TRUE(connection.connected()) << odbc_diagnostics_text(connection.connect_diagnostics());
  // A text longer than one fetch buffer, with a quote that would end a
  // literal if the value were pasted into the statement.
  std::string long_text(5000, 'x');
  long_text[17] = '\'';
  // The third parameter is an empty OdbcParam, and it comes back as a null cell.
  OdbcResult rows = connection.run(
      "SELECT CAST(? AS VARCHAR(8000)), CAST(? AS INTEGER), CAST(? AS VARCHAR(10)) "
      "FROM rdb$database",
      {long_text, int32_t{-42}, OdbcParam{}});
  ASSERT_TRUE(rows.ok) << rows.what();
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][0], long_text);
  // Cells come back as text whatever the column type, so the integer reads as "-42".
  EXPECT_EQ(rows.rows[0][1], "-42");
  EXPECT_EQ(rows.rows[0][2], std::nullopt);
}

TEST_F(OdbcConnectionTest, ChangedRowsAndAnUpdateThatMatchesNothing) {
  OdbcConnection connection(embedded());
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.run("INSERT INTO logs VALUES (1, 'core test a')").ok);
  ASSERT_TRUE(connection.run("INSERT INTO logs VALUES (2, 'core test b')").ok);
  OdbcResult updated = connection.run(
      "UPDATE logs SET logmessage = logmessage || ? WHERE logmessage LIKE 'core test %'",
      {std::string("!")});
  ASSERT_TRUE(updated.ok) << updated.what();
  // Both rows inserted just above match the pattern, so the count is 2.
  EXPECT_EQ(updated.changed, 2);
  OdbcResult none = connection.run("DELETE FROM logs WHERE logtimestamp = ?", {int32_t{-7}});
  EXPECT_TRUE(none.ok) << "a searched DELETE of no row is no failure: " << none.what();
  EXPECT_EQ(none.changed, 0);
  // Removes this test's rows so the suite-wide table is back as it was.
  ASSERT_TRUE(connection.run("DELETE FROM logs WHERE logmessage LIKE 'core test %'").ok);
}

TEST_F(OdbcConnectionTest, FailuresComeBackWithTheirStepAndStateAndNothingIsPrinted) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  OdbcResult unprepared, unexecuted;
  std::string unreachable;
  {
    OdbcConnection missing(owner_of(db_->dir() + "/no-such.fdb"));
    EXPECT_FALSE(missing.connected());
    unreachable = odbc_diagnostics_text(missing.connect_diagnostics());
    OdbcConnection connection(embedded());
    // The test expects an unknown column to fail while preparing, and an unknown table to fail
    // while executing.
    unprepared = connection.run("SELECT nosuchcolumn FROM logs WHERE logtimestamp = ?", {int32_t{1}});
    unexecuted = connection.run("INSERT INTO nosuchtable VALUES (1)");
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(unreachable.empty()) << "a failed connect says why";
  EXPECT_FALSE(unprepared.ok);
  EXPECT_EQ(unprepared.failed_step, "preparing");
  // An ODBC SQLSTATE is always five characters.
  EXPECT_EQ(unprepared.state().size(), 5u) << unprepared.what();
  EXPECT_FALSE(unexecuted.ok);
  EXPECT_EQ(unexecuted.failed_step, "executing");
  EXPECT_NE(unexecuted.what().find("NOSUCHTABLE"), std::string::npos) << unexecuted.what();
}

TEST_F(OdbcConnectionTest, TransactionsCommitTogetherAndAreUndoneByRollbackOrByLeaving) {
  // A fresh connection on each call sees only committed rows; on failure the error text is
  // returned, so a mismatch shows the reason.
  auto count = [&] {
    OdbcConnection reader(embedded());
    OdbcResult rows = reader.run("SELECT COUNT(*) FROM logs WHERE logmessage = 'core tx'");
    return rows.ok ? rows.rows.at(0).at(0).value_or("") : rows.what();
  };
  {
    OdbcConnection connection(embedded());
    ASSERT_TRUE(connection.begin().ok);
    ASSERT_TRUE(connection.run("INSERT INTO logs VALUES (3, 'core tx')").ok);
    ASSERT_TRUE(connection.rollback().ok);
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(count(), "0");
    ASSERT_TRUE(connection.begin(OdbcIsolation::kSnapshot).ok);
    ASSERT_TRUE(connection.run("INSERT INTO logs VALUES (4, 'core tx')").ok);
    // Left open: the connection going away undoes it.
  }
  // The snapshot insert that was left open when its connection was destroyed did not survive.
  EXPECT_EQ(count(), "0");
  {
    OdbcConnection connection(embedded());
    ASSERT_TRUE(connection.begin().ok);
    ASSERT_TRUE(connection.run("INSERT INTO logs VALUES (5, 'core tx')").ok);
    ASSERT_TRUE(connection.run("INSERT INTO logs VALUES (6, 'core tx')").ok);
    ASSERT_TRUE(connection.commit().ok);
    // Back in auto-commit mode: this one stands without a commit.
    ASSERT_TRUE(connection.run("INSERT INTO logs VALUES (7, 'core tx')").ok);
  }
  // Rows 5 and 6 were committed together and row 7 stood on its own, giving 3.
  EXPECT_EQ(count(), "3");
  ASSERT_TRUE(OdbcConnection(embedded()).run("DELETE FROM logs WHERE logmessage = 'core tx'").ok);
}

TEST_F(OdbcConnectionTest, ThroughTheServerWithALogin) {
  if (!qtest::server_available()) GTEST_SKIP() << "the Firebird server is not set up";
  OdbcConnection connection(build_connection_string(
      {kDriverName, db_->server_name(), "quorvaneagent", qtest::server_password()}));
  ASSERT_TRUE(connection.connected()) << odbc_diagnostics_text(connection.connect_diagnostics());
  OdbcResult rows = connection.run("SELECT CURRENT_USER FROM rdb$database");
  ASSERT_TRUE(rows.ok) << rows.what();
  // Firebird stores unquoted user names in upper case.
  EXPECT_EQ(rows.rows.at(0).at(0), "QUORVANEAGENT");
  OdbcConnection wrong(build_connection_string(
      {kDriverName, db_->server_name(), "quorvaneagent", "not-the-password"}));
  EXPECT_FALSE(wrong.connected());
  EXPECT_FALSE(wrong.connect_diagnostics().empty());
}

}  // namespace
