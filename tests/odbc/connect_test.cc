// Connecting through the driver manager: embedded and through the server,
// connection string forms, and the diagnostics of failed attachments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "odbc_driver/conn_string.h"
#include "tests/odbc/odbc_handles.h"
#include "tests/support/process.h"

namespace qtest {
namespace {

// Reason printed when a test that needs a running server is skipped.
const char kNoServer[] =
    "no Firebird server: scripts/test starts one and sets QUORVANE_TEST_SERVER_PASSWORD";

// Runs the query, fetches its first row and returns column 1 as text. The checks are EXPECT, so
// after a failure the test goes on with the zeroed buffer: an empty text that then fails the
// caller's comparison.
std::string scalar_of(OdbcConnection& c, const std::string& sql) {
  OdbcStatement s(c);
  EXPECT_EQ(SQL_SUCCESS, s.exec(sql)) << describe(s.diag());
  EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.handle())) << describe(s.diag());
  char buffer[256] = {0};
  SQLLEN indicator = 0;
  EXPECT_EQ(SQL_SUCCESS, SQLGetData(s.handle(), 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator));
  return buffer;
}

TEST(OdbcConnect, EmbeddedAttachRunsStatements) {
  TestDatabase db;
  OdbcConnection c;
  std::string completed;
  // The driver writes the connection string it actually used into completed.
  ASSERT_EQ(SQL_SUCCESS, c.connect(embedded_connection(db), &completed)) << describe(c.diag());
  EXPECT_EQ("QUORVANEAGENT", scalar_of(c, "SELECT CURRENT_USER FROM RDB$DATABASE"));
  // The completed connection string names the database but not the password.
  EXPECT_NE(std::string::npos, completed.find("DBNAME=" + db.path())) << completed;
  // The completed string must leave out the PWD key entirely, not only its value.
  EXPECT_EQ(std::string::npos, completed.find("PWD")) << completed;
}

TEST(OdbcConnect, BracedValuesKeepSemicolonsAndBraces) {
  TestDatabase db;
  OdbcConnection c;
  // Embedded access does not check the password, so it can be any text:
  // here one with ';', '=' and an escaped '}' that must not end the value.
  std::string cs = std::string("DRIVER={") + kDriverName + "};DBNAME={" + db.path() +
                   "};UID={QUORVANEAGENT};PWD={a;b=}}c};";
  // Success shows that the braced PWD value was read whole. A value cut at ';' or at the doubled
  // brace would leave stray text in the string after it.
  ASSERT_EQ(SQL_SUCCESS, c.connect(cs)) << describe(c.diag());
  EXPECT_EQ("QUORVANEAGENT", scalar_of(c, "SELECT CURRENT_USER FROM RDB$DATABASE"));
}

TEST(OdbcConnect, UnclosedBraceIsRefused) {
  TestDatabase db;
  OdbcConnection c;
  // DBNAME opens a brace that nothing closes, so the rest of the string would fall into its value.
  std::string cs =
      std::string("DRIVER=") + kDriverName + ";DBNAME={" + db.path() + ";UID=QUORVANEAGENT";
  EXPECT_EQ(SQL_ERROR, c.connect(cs));
  auto records = c.diag();
  ASSERT_FALSE(records.empty());
  // Only the first record is checked, and only for a substring of its message.
  EXPECT_NE(std::string::npos, records[0].message.find("not closed")) << describe(records);
}

TEST(OdbcConnect, MissingDatabaseFileReportsFirebirdDiagnostics) {
  TempDir dir;
  OdbcConnection c;
  std::string missing = dir.file("absent.fdb");
  // PWD is present but empty, and the path names a file that was never created in the temporary
  // directory.
  ASSERT_EQ(SQL_ERROR, c.connect(std::string("DRIVER=") + kDriverName + ";DBNAME=" + missing +
                                 ";UID=QUORVANEAGENT;PWD="));
  auto records = c.diag();
  // Exactly one record: the Firebird status becomes the native code, and its message text, which
  // includes the path, is passed through.
  ASSERT_EQ(1u, records.size()) << describe(records);
  EXPECT_EQ("08001", records[0].state);
  EXPECT_EQ(335544344, records[0].native);  // isc_io_error
  EXPECT_NE(std::string::npos, records[0].message.find("I/O error")) << records[0].message;
  EXPECT_NE(std::string::npos, records[0].message.find(missing)) << records[0].message;
}

TEST(OdbcConnect, MissingDbnameIsAnError) {
  OdbcConnection c;
  // With no DBNAME key at all, the attach fails with 08001 and the message names the missing key.
  EXPECT_EQ(SQL_ERROR, c.connect(std::string("DRIVER=") + kDriverName + ";UID=QUORVANEAGENT"));
  auto records = c.diag();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ("08001", records[0].state);
  EXPECT_NE(std::string::npos, records[0].message.find("DBNAME"));
}

// A message longer than the application's buffer is cut to it, with
// SQL_SUCCESS_WITH_INFO, and the full length is reported.
TEST(OdbcConnect, DiagRecCutsLongMessagesToTheBuffer) {
  TempDir dir;
  // A 300-character file name makes the I/O error message, which contains the path, longer than
  // the 256-byte buffer below.
  std::string missing = dir.file(std::string(300, 'x') + ".fdb");
  OdbcConnection c;
  ASSERT_EQ(SQL_ERROR, c.connect(std::string("DRIVER=") + kDriverName + ";DBNAME=" + missing +
                                 ";UID=QUORVANEAGENT;PWD="));
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLCHAR message[256];
  // Filling the buffer with '#' makes the terminator visible: strlen gives 255 only if the driver
  // wrote a NUL at byte 255.
  memset(message, '#', sizeof message);
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_DBC, c.handle(), 1, state, &native, message,
                               sizeof message, &length);
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc);
  // The reported length is that of the whole message, not of the part that was copied.
  EXPECT_GT(length, 255);
  EXPECT_EQ(255u, strlen(reinterpret_cast<char*>(message)));
  EXPECT_STREQ("08001", reinterpret_cast<char*>(state));
  // The whole text, read with room enough, starts with what was cut.
  SQLCHAR whole[2048] = {0};
  ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRec(SQL_HANDLE_DBC, c.handle(), 1, state, &native, whole,
                                       sizeof whole, &length));
  // Reading record 1 a second time returns the same record, so reading diagnostics does not
  // consume them.
  EXPECT_EQ(0, strncmp(reinterpret_cast<char*>(whole), reinterpret_cast<char*>(message), 255));
  EXPECT_EQ(static_cast<size_t>(length), strlen(reinterpret_cast<char*>(whole)));
  // Past the last record.
  EXPECT_EQ(SQL_NO_DATA, SQLGetDiagRec(SQL_HANDLE_DBC, c.handle(), 2, state, &native, whole,
                                       sizeof whole, &length));
}

TEST(OdbcConnect, DiagFieldReportsCountStateAndNative) {
  TempDir dir;
  OdbcConnection c;
  ASSERT_EQ(SQL_ERROR, c.connect(std::string("DRIVER=") + kDriverName +
                                 ";DBNAME=" + dir.file("none.fdb") + ";UID=QUORVANEAGENT"));
  // Record number 0 addresses the header, where SQL_DIAG_NUMBER holds the count of records.
  SQLINTEGER count = 0;
  ASSERT_EQ(SQL_SUCCESS,
            SQLGetDiagField(SQL_HANDLE_DBC, c.handle(), 0, SQL_DIAG_NUMBER, &count, 0, nullptr));
  EXPECT_EQ(1, count);
  SQLCHAR state[6] = {0};
  SQLSMALLINT length = 0;
  // The six-byte buffer holds the five SQLSTATE characters and a NUL.
  ASSERT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_DBC, c.handle(), 1, SQL_DIAG_SQLSTATE, state,
                                         sizeof state, &length));
  EXPECT_STREQ("08001", reinterpret_cast<char*>(state));
  SQLINTEGER native = 0;
  ASSERT_EQ(SQL_SUCCESS,
            SQLGetDiagField(SQL_HANDLE_DBC, c.handle(), 1, SQL_DIAG_NATIVE, &native, 0, nullptr));
  // The native code is the same one that the SQLGetDiagRec test reads from this kind of missing
  // file.
  EXPECT_EQ(335544344, native);
}

// SQLConnect with a data source name: DBNAME and UID come from odbc.ini.
TEST(OdbcConnect, DataSourceNameFromOdbcIni) {
  TestDatabase db;
  TempDir dir;
  // No PWD line is written, because embedded access does not check the password.
  write_file(dir.file("odbc.ini"), std::string("[quorvane_test]\nDriver = ") + kDriverName +
                                       "\nDBNAME = " + db.path() + "\nUID = QUORVANEAGENT\n");
  const char* previous = getenv("ODBCINI");
  // The old value is copied before setenv runs, since setenv may invalidate the pointer that
  // getenv returned.
  std::string saved = previous == nullptr ? "" : previous;
  setenv("ODBCINI", dir.file("odbc.ini").c_str(), 1);
  {
    OdbcConnection c;
    SQLRETURN rc =
        SQLConnect(c.handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>("quorvane_test")),
                   SQL_NTS, nullptr, 0, nullptr, 0);
    EXPECT_EQ(SQL_SUCCESS, rc) << describe(c.diag());
    // The query and the disconnect run only when the connect succeeded.
    if (rc == SQL_SUCCESS) {
      EXPECT_EQ("QUORVANEAGENT", scalar_of(c, "SELECT CURRENT_USER FROM RDB$DATABASE"));
      SQLDisconnect(c.handle());
    }
  }
  // ODBCINI is put back exactly as before: removed if it was unset, reset otherwise, so later
  // tests in the process see the original environment.
  if (previous == nullptr)
    unsetenv("ODBCINI");
  else
    setenv("ODBCINI", saved.c_str(), 1);
}

TEST(OdbcConnect, ServerAttachRunsStatements) {
  if (!server_available()) GTEST_SKIP() << kNoServer;
  TestDatabase db;
  OdbcConnection c;
  ASSERT_EQ(SQL_SUCCESS, c.connect(server_connection(db, server_password()))) << describe(c.diag());
  EXPECT_EQ("QUORVANEAGENT", scalar_of(c, "SELECT CURRENT_USER FROM RDB$DATABASE"));
  // The attachment's own monitoring row shows that it went over TCP rather than being embedded.
  EXPECT_EQ("TCPv4", scalar_of(c,
                               "SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS "
                               "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"));
}

TEST(OdbcConnect, ServerRefusesAWrongPassword) {
  if (!server_available()) GTEST_SKIP() << kNoServer;
  TestDatabase db;
  OdbcConnection c;
  // Appending one character makes the password wrong; the refusal carries SQLSTATE 28000 and the
  // server's login error code.
  ASSERT_EQ(SQL_ERROR, c.connect(server_connection(db, server_password() + "x")));
  auto records = c.diag();
  ASSERT_EQ(1u, records.size()) << describe(records);
  EXPECT_EQ("28000", records[0].state);
  EXPECT_EQ(335544472, records[0].native);  // isc_login
  EXPECT_NE(std::string::npos, records[0].message.find("user name and password are not defined"))
      << records[0].message;
}

// A password with a tab at either end reaches the server whole when quoted
// as the driver quotes values. The login is one of its own, its password
// made from the run's server password so that concurrent runs agree on it.
TEST(OdbcConnect, ServerPasswordWithTabsAtItsEnds) {
  if (!server_available()) GTEST_SKIP() << kNoServer;
  if (geteuid() != 0) GTEST_SKIP() << "creating a server login needs root";
  const std::string password = "\t" + server_password() + "\t";
  RunOptions options;
  // The script reads the new login's password from standard input, ended by a newline.
  options.stdin_text = password + "\n";
  // The script creates the login QUORVANETABS, and the test needs it to exit with status 0.
  RunResult created = run({source_dir() + "/scripts/fb-server", "user", "QUORVANETABS"}, options);
  ASSERT_EQ(0, created.exit_status) << created.err;
  TestDatabase db;
  const std::string base =
      std::string("DRIVER=") + kDriverName + ";DBNAME=" + db.server_name() + ";UID=QUORVANETABS";
  OdbcConnection c;
  // quote_value wraps the value as the driver quotes values, so the tabs at both ends stay part of
  // it.
  ASSERT_EQ(SQL_SUCCESS, c.connect(base + ";PWD=" + qodbc::quote_value(password)))
      << describe(c.diag());
  EXPECT_EQ("QUORVANETABS", scalar_of(c, "SELECT CURRENT_USER FROM RDB$DATABASE"));
  // Unbraced, the tabs are trimmed and the server refuses the rest.
  OdbcConnection trimmed;
  // Without the braces the same password is refused.
  EXPECT_EQ(SQL_ERROR, trimmed.connect(base + ";PWD=" + password));
}

TEST(OdbcConnect, AttributesAroundAConnection) {
  TestDatabase db;
  OdbcConnection c;
  ASSERT_EQ(SQL_SUCCESS, c.connect(embedded_connection(db))) << describe(c.diag());
  SQLUINTEGER autocommit = 0;
  ASSERT_EQ(SQL_SUCCESS,
            SQLGetConnectAttr(c.handle(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr));
  // A new connection starts in auto-commit mode.
  EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON), autocommit);
  char text[64] = {0};
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(c.handle(), SQL_DBMS_NAME, text, sizeof text, &length));
  EXPECT_STREQ("Firebird", text);
  ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(c.handle(), SQL_DBMS_VER, text, sizeof text, &length));
  // Only the leading major and minor fields of the ##.##.#### version text are compared.
  EXPECT_EQ(0, strncmp(text, "03.00.", 6)) << text;
  // The preset of 1 means a result of 0 can only come from the driver.
  SQLUSMALLINT active = 1;
  ASSERT_EQ(SQL_SUCCESS,
            SQLGetInfo(c.handle(), SQL_MAX_CONCURRENT_ACTIVITIES, &active, 0, nullptr));
  EXPECT_EQ(0, active);  // no limit
  // The preset of SQL_FALSE means SQL_TRUE can only come from the driver.
  SQLUSMALLINT supported = SQL_FALSE;
  ASSERT_EQ(SQL_SUCCESS, SQLGetFunctions(c.handle(), SQL_API_SQLGETDATA, &supported));
  EXPECT_EQ(SQL_TRUE, supported);
  // A short buffer gets the text cut, with 01004.
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetInfo(c.handle(), SQL_DBMS_NAME, text, 4, &length));
  EXPECT_STREQ("Fir", text);
  EXPECT_EQ(8, length);
}

}  // namespace
}  // namespace qtest
