// unixODBC's own isql drives the driver with nothing but a connection
// string: statements, and selects with several columns and NULLs.
#include <gtest/gtest.h>

#include "tests/odbc/odbc_handles.h"
#include "tests/support/process.h"

namespace qtest {
namespace {

// Starts unixODBC's isql as a child process, with a driver connection string for a fresh test
// database as its argument and the statements on its standard input. The first test checks both
// the printed rows and what the test database itself then holds. The second test checks that an
// unknown column's error text reaches isql's output.
TEST(OdbcIsql, RunsStatementsFromAConnectionString) {
  TestDatabase db;
  RunOptions options;
  options.stdin_text =
      "INSERT INTO signals VALUES ('00:11:22:33:44:55','AA:BB:CC:DD:EE:01',1700000000,-70,NULL)\n"
      "SELECT clientmacaddress, rssi, snr FROM signals\n";
  RunResult r = run({"/usr/bin/isql", "-b", "-k", embedded_connection(db)}, options);
  ASSERT_EQ(0, r.exit_status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("AA:BB:CC:DD:EE:01")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("-70")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("1 rows fetched")) << r.out;
  // The NULL inserted for the last column must be stored as a SQL NULL, not as an empty or zero
  // value.
  EXPECT_EQ("1", db.scalar("SELECT COUNT(*) FROM signals WHERE snr IS NULL"));
}

TEST(OdbcIsql, ReportsAFailedStatement) {
  TestDatabase db;
  RunOptions options;
  options.stdin_text = "SELECT nosuchcolumn FROM status\n";
  RunResult r = run({"/usr/bin/isql", "-b", "-v", "-k", embedded_connection(db)}, options);
  // Both streams are searched, so the check holds whichever one carries the message.
  EXPECT_NE(std::string::npos, (r.out + r.err).find("Column unknown")) << r.out << r.err;
}

}  // namespace
}  // namespace qtest
