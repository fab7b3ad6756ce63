// Data through SQLGetData, SQLBindCol and SQLBindParameter: texts cut into
// short buffers and read in pieces, bytes that are not UTF-8, NULL
// indicators, conversions between numbers and text, column descriptions.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/odbc/odbc_handles.h"

namespace qtest {
namespace {

class OdbcData : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new database and connects to it under the user name passed as the second
    // argument.
    ASSERT_EQ(SQL_SUCCESS, c_.connect(embedded_connection(db_, "SYSDBA"))) << describe(c_.diag());
  }

  // Runs a query and positions it on its first row.
  void select(OdbcStatement& s, const std::string& sql) {
    ASSERT_EQ(SQL_SUCCESS, s.exec(sql)) << sql << "\n" << describe(s.diag());
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.handle())) << describe(s.diag());
  }

  TestDatabase db_;
  OdbcConnection c_;
};

TEST_F(OdbcData, LongTextIsCutAndTheRestFollows) {
  std::string name;
  // The 600 characters repeat the alphabet, so each piece can be checked against its position in
  // the whole text.
  for (int i = 0; i < 600; ++i) name += static_cast<char>('a' + i % 26);
  db_.exec("INSERT INTO clients (id, clientname) VALUES (1, '" + name + "')");
  OdbcStatement s(c_);
  select(s, "SELECT clientname FROM clients");
  char buffer[256];
  SQLLEN indicator = 0;
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO,
            SQLGetData(s.handle(), 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator));
  auto records = s.diag();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("01004", records[0].state);
  EXPECT_EQ(600, indicator);  // what was left before this call
  EXPECT_EQ(name.substr(0, 255), buffer);
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO,
            SQLGetData(s.handle(), 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator));
  // 600 minus 255 leaves 345 for the second call; another 255 leave 90, which fit, so the third
  // call returns SQL_SUCCESS.
  EXPECT_EQ(345, indicator);
  EXPECT_EQ(name.substr(255, 255), buffer);
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.handle(), 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator));
  EXPECT_EQ(90, indicator);
  EXPECT_EQ(name.substr(510), buffer);
  // Once the whole value has been read, another call on the same column has nothing left to
  // return.
  EXPECT_EQ(SQL_NO_DATA, SQLGetData(s.handle(), 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator));
}

TEST_F(OdbcData, QuotesAndNonUtf8BytesComeBackUnchanged) {
  // The text mixes a single quote, double quotes, bytes that are not valid UTF-8 and control
  // characters.
  const std::string text = std::string("it's \"x\" \xff\xfe\x80\xc3(") + "\x01\x7f end";
  std::string quoted;
  // Each single quote is doubled so that the text can sit inside a SQL string literal.
  for (char ch : text) {
    quoted += ch;
    if (ch == '\'') quoted += '\'';
  }
  OdbcStatement insert(c_);
  ASSERT_EQ(SQL_SUCCESS, insert.exec("INSERT INTO clients (id, clientname, ssid) VALUES (1, '" +
                                     quoted + "', '" + quoted + "')"))
      << describe(insert.diag());
  OdbcStatement s(c_);
  // Filtering on ssid also checks that a comparison with the literal matches the stored bytes.
  select(s, "SELECT clientname, ssid FROM clients WHERE ssid = '" + quoted + "'");
  for (SQLUSMALLINT col = 1; col <= 2; ++col) {
    char buffer[64];
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS,
              SQLGetData(s.handle(), col, SQL_C_CHAR, buffer, sizeof buffer, &indicator));
    EXPECT_EQ(static_cast<SQLLEN>(text.size()), indicator);
    // The value is compared over exactly indicator bytes, so both its content and its reported
    // length must match the original text.
    EXPECT_EQ(text, std::string(buffer, static_cast<size_t>(indicator)));
  }
}

TEST_F(OdbcData, NullIndicators) {
  OdbcStatement s(c_);
  select(s,
         "SELECT CAST(NULL AS VARCHAR(10)), CAST(NULL AS INTEGER), CAST(NULL AS SMALLINT) FROM "
         "RDB$DATABASE");
  // The buffers hold non-null values beforehand, so NULL can be recognised only through the
  // indicator.
  char text[8] = "x";
  SQLINTEGER l = 7;
  SQLSMALLINT sh = 7;
  SQLLEN indicator = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.handle(), 1, SQL_C_CHAR, text, sizeof text, &indicator));
  EXPECT_EQ(SQL_NULL_DATA, indicator);
  indicator = 0;
  // For fixed-size C types the buffer length is ignored, so 0 is passed.
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.handle(), 2, SQL_C_LONG, &l, 0, &indicator));
  EXPECT_EQ(SQL_NULL_DATA, indicator);
  indicator = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.handle(), 3, SQL_C_SHORT, &sh, 0, &indicator));
  EXPECT_EQ(SQL_NULL_DATA, indicator);
  // A NULL with nowhere to say so is an error.
  OdbcStatement t(c_);
  select(t, "SELECT CAST(NULL AS INTEGER) FROM RDB$DATABASE");
  // No indicator pointer is given, so a NULL cannot be reported and the call fails with 22002.
  EXPECT_EQ(SQL_ERROR, SQLGetData(t.handle(), 1, SQL_C_LONG, &l, 0, nullptr));
  auto records = t.diag();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ("22002", records[0].state);
}

// One row of the conversion table. expected is compared with the value only when the call returns
// SQL_SUCCESS; for errors and warnings it holds the SQLSTATE of the first record.
struct Conversion {
  const char* expression;
  SQLSMALLINT c_type;
  SQLRETURN rc;
  const char* expected;  // as text; the SQLSTATE for errors and warnings
};

// Each parameter gets its own fixture, and so its own new database and connection.
class OdbcConversions : public OdbcData, public ::testing::WithParamInterface<Conversion> {};

TEST_P(OdbcConversions, ToCType) {
  const Conversion& conv = GetParam();
  OdbcStatement s(c_);
  select(s, std::string("SELECT ") + conv.expression + " FROM RDB$DATABASE");
  // The union is large enough for every C type under test, and its full 64 bytes are passed as the
  // buffer length.
  union {
    SQLINTEGER l;
    SQLSMALLINT sh;
    SQLDOUBLE d;
    SQLBIGINT b;
    char text[64];
  } value;
  // Zeroing guarantees that text is terminated and that a narrower value does not pick up leftover
  // bytes.
  memset(&value, 0, sizeof value);
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(s.handle(), 1, conv.c_type, &value, sizeof value, &indicator);
  ASSERT_EQ(conv.rc, rc) << conv.expression << " " << describe(s.diag());
  // An error ends the case once its state has been checked. A warning goes on to read the value,
  // but the comparison below is skipped.
  if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
    auto records = s.diag();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(conv.expected, records[0].state);
    if (rc == SQL_ERROR) return;
  }
  std::string got;
  switch (conv.c_type) {
    case SQL_C_CHAR: got = value.text; break;
    case SQL_C_DEFAULT:  // of an INTEGER: SQL_C_SLONG
    case SQL_C_LONG:
    case SQL_C_SLONG: got = std::to_string(value.l); break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT: got = std::to_string(value.sh); break;
    case SQL_C_SBIGINT: got = std::to_string(value.b); break;
    case SQL_C_DOUBLE: {
      char buf[32];
      snprintf(buf, sizeof buf, "%g", value.d);
      got = buf;
      break;
    }
    // FAIL ends the test at this point.
    default: FAIL() << "untested C type";
  }
  if (rc == SQL_SUCCESS) {
    EXPECT_EQ(conv.expected, got) << conv.expression;
  }
}

// Among the cases: blanks around a number in text are accepted; 70000 does not fit a SMALLINT
// (22003); NUMERIC keeps its scale when read as text ("12.50"); its fraction is dropped with 01S07
// when read as SLONG; a DATE cannot be read as LONG (07006); SQL_C_DEFAULT on an INTEGER gives
// SLONG.
INSTANTIATE_TEST_SUITE_P(
    Table, OdbcConversions,
    ::testing::Values(
        Conversion{"CAST('54' AS VARCHAR(5))", SQL_C_LONG, SQL_SUCCESS, "54"},
        Conversion{"CAST(' -7 ' AS CHAR(4))", SQL_C_SHORT, SQL_SUCCESS, "-7"},
        Conversion{"CAST('2.5' AS VARCHAR(5))", SQL_C_DOUBLE, SQL_SUCCESS, "2.5"},
        Conversion{"CAST('abc' AS VARCHAR(5))", SQL_C_LONG, SQL_ERROR, "22018"},
        Conversion{"CAST(70000 AS INTEGER)", SQL_C_SHORT, SQL_ERROR, "22003"},
        Conversion{"CAST(-123 AS INTEGER)", SQL_C_CHAR, SQL_SUCCESS, "-123"},
        Conversion{"CAST(-32768 AS SMALLINT)", SQL_C_SSHORT, SQL_SUCCESS, "-32768"},
        Conversion{"CAST(12.5 AS NUMERIC(9,2))", SQL_C_CHAR, SQL_SUCCESS, "12.50"},
        Conversion{"CAST(-0.05 AS NUMERIC(18,2))", SQL_C_CHAR, SQL_SUCCESS, "-0.05"},
        Conversion{"CAST(12.5 AS NUMERIC(9,2))", SQL_C_SLONG, SQL_SUCCESS_WITH_INFO, "01S07"},
        Conversion{"CAST(9000000000 AS BIGINT)", SQL_C_SBIGINT, SQL_SUCCESS, "9000000000"},
        Conversion{"CAST(9000000000 AS BIGINT)", SQL_C_LONG, SQL_ERROR, "22003"},
        Conversion{"CAST(0.25 AS DOUBLE PRECISION)", SQL_C_CHAR, SQL_SUCCESS, "0.25"},
        Conversion{"CAST('2024-01-02 03:04:05' AS TIMESTAMP)", SQL_C_CHAR, SQL_SUCCESS,
                   "2024-01-02 03:04:05"},
        Conversion{"CAST('2024-01-02' AS DATE)", SQL_C_LONG, SQL_ERROR, "07006"},
        Conversion{"CAST(42 AS INTEGER)", SQL_C_DEFAULT, SQL_SUCCESS, "42"},
        Conversion{"CAST('blob text' AS BLOB SUB_TYPE TEXT)", SQL_C_CHAR, SQL_SUCCESS,
                   "blob text"}));

TEST_F(OdbcData, DescribesColumns) {
  OdbcStatement s(c_);
  select(s,
         "SELECT apipaddress, snmpversion AS v FROM accesspoints RIGHT JOIN RDB$DATABASE ON 1 = 1");
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(s.handle(), &columns));
  EXPECT_EQ(2, columns);
  SQLCHAR name[32];
  SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s.handle(), 1, name, sizeof name, &length, &type, &size,
                                        &digits, &nullable));
  EXPECT_STREQ("APIPADDRESS", reinterpret_cast<char*>(name));
  EXPECT_EQ(SQL_VARCHAR, type);
  // The size is the column's declared length, and the display size checked below is the same 15.
  EXPECT_EQ(15u, size);
  EXPECT_EQ(SQL_NULLABLE, nullable);
  ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s.handle(), 2, name, sizeof name, &length, &type, &size,
                                        &digits, &nullable));
  EXPECT_STREQ("V", reinterpret_cast<char*>(name));
  EXPECT_EQ(SQL_SMALLINT, type);
  SQLLEN display = 0;
  ASSERT_EQ(SQL_SUCCESS,
            SQLColAttribute(s.handle(), 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display));
  EXPECT_EQ(15, display);
  char table[32] = {0};
  // The base table is reported for the first column even though the query also joins another
  // table.
  ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s.handle(), 1, SQL_DESC_BASE_TABLE_NAME, table,
                                         sizeof table, &length, nullptr));
  EXPECT_STREQ("ACCESSPOINTS", table);
  // Column 3 lies past the two columns in the result, so the call fails with 07009.
  EXPECT_EQ(SQL_ERROR, SQLDescribeCol(s.handle(), 3, name, sizeof name, &length, &type, &size,
                                      &digits, &nullable));
  EXPECT_EQ("07009", s.diag().at(0).state);
}

TEST_F(OdbcData, BoundColumnsAndParameters) {
  OdbcStatement insert(c_);
  std::string sql = "INSERT INTO signals VALUES (?, ?, ?, ?, ?)";
  // &sql[0] gives the non-const character pointer that SQLPrepare declares.
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(insert.handle(), reinterpret_cast<SQLCHAR*>(&sql[0]), SQL_NTS));
  SQLSMALLINT params = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLNumParams(insert.handle(), &params));
  EXPECT_EQ(5, params);
  char ap[18] = "00:11:22:33:44:55", station[18] = "it's";
  SQLINTEGER when = 1700000000, rssi = -71;
  char snr[8] = "25";
  // The indicators are read each time SQLExecute runs, so changing null_data between the two
  // executes changes only the second row.
  SQLLEN nts = SQL_NTS, null_data = SQL_NULL_DATA, snr_length = SQL_NTS;
  ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(insert.handle(), 1, SQL_PARAM_INPUT, SQL_C_CHAR,
                                          SQL_VARCHAR, 17, 0, ap, sizeof ap, &nts));
  ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(insert.handle(), 2, SQL_PARAM_INPUT, SQL_C_CHAR,
                                          SQL_VARCHAR, 17, 0, station, sizeof station, &nts));
  ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(insert.handle(), 3, SQL_PARAM_INPUT, SQL_C_SLONG,
                                          SQL_INTEGER, 0, 0, &when, 0, nullptr));
  ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(insert.handle(), 4, SQL_PARAM_INPUT, SQL_C_SLONG,
                                          SQL_INTEGER, 0, 0, &rssi, 0, &null_data));
  ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(insert.handle(), 5, SQL_PARAM_INPUT, SQL_C_CHAR,
                                          SQL_INTEGER, 0, 0, snr, sizeof snr, &snr_length));
  ASSERT_EQ(SQL_SUCCESS, SQLExecute(insert.handle())) << describe(insert.diag());
  null_data = 0;  // the second row has an rssi
  ASSERT_EQ(SQL_SUCCESS, SQLExecute(insert.handle())) << describe(insert.diag());

  OdbcStatement s(c_);
  SQLCHAR got_station[18];
  SQLINTEGER got_rssi = 0, got_snr = 0;
  SQLLEN station_ind = 0, rssi_ind = 0, snr_ind = 0;
  // The columns are bound before the query runs, and each fetch fills the buffers and indicators.
  ASSERT_EQ(SQL_SUCCESS,
            SQLBindCol(s.handle(), 1, SQL_C_CHAR, got_station, sizeof got_station, &station_ind));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.handle(), 2, SQL_C_SLONG, &got_rssi, 0, &rssi_ind));
  ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.handle(), 3, SQL_C_SLONG, &got_snr, 0, &snr_ind));
  ASSERT_EQ(SQL_SUCCESS,
            s.exec("SELECT clientmacaddress, rssi, snr FROM signals ORDER BY rssi NULLS FIRST"));
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.handle()));
  EXPECT_STREQ("it's", reinterpret_cast<char*>(got_station));
  EXPECT_EQ(SQL_NULL_DATA, rssi_ind);
  // The snr value that was bound as text reads back as an integer.
  EXPECT_EQ(25, got_snr);
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.handle()));
  // The second row has the same values as the first except rssi, which is -71.
  EXPECT_EQ(-71, got_rssi);
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.handle()));
  ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(s.handle()));
  EXPECT_EQ(SQL_ERROR, SQLCloseCursor(s.handle()));  // nothing open any more
}

// INSERT / UPDATE ... RETURNING: one row of outputs, blobs included, still
// readable after the statement's transaction has been committed.
TEST_F(OdbcData, ReturningGivesOneRow) {
  OdbcStatement s(c_);
  // The cast turns the second output into a blob, so the blob path of RETURNING is covered too.
  ASSERT_EQ(SQL_SUCCESS, s.exec("INSERT INTO clients (clientname) VALUES ('x') RETURNING id, "
                                "CAST('from a blob' AS BLOB SUB_TYPE TEXT)"))
      << describe(s.diag());
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.handle())) << describe(s.diag());
  SQLINTEGER id = 0;
  SQLLEN indicator = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.handle(), 1, SQL_C_SLONG, &id, 0, &indicator));
  EXPECT_EQ(1, id);
  char text[32] = {0};
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.handle(), 2, SQL_C_CHAR, text, sizeof text, &indicator))
      << describe(s.diag());
  EXPECT_STREQ("from a blob", text);
  // RETURNING yields exactly one row.
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.handle()));
  // Counting through db_ shows that the inserted row is in the table.
  EXPECT_EQ("1", db_.scalar("SELECT COUNT(*) FROM clients"));
}

TEST_F(OdbcData, ParametersOfOtherTypes) {
  OdbcStatement s(c_);
  std::string sql =
      "SELECT CAST(? AS NUMERIC(9,2)), CAST(? AS TIMESTAMP), CAST(? AS BLOB SUB_TYPE TEXT) FROM "
      "RDB$DATABASE";
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.handle(), reinterpret_cast<SQLCHAR*>(&sql[0]), SQL_NTS));
  // The double 0.1 is stored as NUMERIC(9,2) and reads back with its two scale digits as "0.10".
  SQLDOUBLE amount = 0.1;
  // The fields are year, month, day, hour, minute, second and fraction; the fraction is 0.
  SQL_TIMESTAMP_STRUCT when = {2024, 5, 6, 7, 8, 9, 0};
  char text[] = "into a blob";
  SQLLEN nts = SQL_NTS;
  ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.handle(), 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_NUMERIC,
                                          9, 2, &amount, 0, nullptr));
  ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.handle(), 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                          SQL_TYPE_TIMESTAMP, 0, 0, &when, 0, nullptr));
  ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.handle(), 3, SQL_PARAM_INPUT, SQL_C_CHAR,
                                          SQL_LONGVARCHAR, 0, 0, text, sizeof text, &nts));
  ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.handle())) << describe(s.diag());
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.handle()));
  const char* expected[] = {"0.10", "2024-05-06 07:08:09", "into a blob"};
  for (SQLUSMALLINT col = 1; col <= 3; ++col) {
    char buffer[64];
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS,
              SQLGetData(s.handle(), col, SQL_C_CHAR, buffer, sizeof buffer, &indicator));
    EXPECT_STREQ(expected[col - 1], buffer);
  }
}

// A text longer than Firebird takes as a parameter's value goes into a blob
// marker whole, in auto-commit mode and inside a transaction; into any other
// marker it is refused, never cut.
TEST_F(OdbcData, LongTextParameterIntoABlob) {
  // The same body runs once with auto-commit and once without; SCOPED_TRACE labels any failure
  // with the mode.
  for (bool autocommit : {true, false}) {
    SCOPED_TRACE(autocommit ? "auto-commit" : "manual commit");
    // An integer attribute is passed in the pointer argument itself.
    SQLULEN mode = autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c_.handle(), SQL_ATTR_AUTOCOMMIT,
                                             reinterpret_cast<SQLPOINTER>(mode), 0));
    // The text's length, its first seven characters (which include a quote) and its last character
    // are what the final query checks.
    std::string text(65000, 'n');
    text.replace(0, 7, "o'hara ");
    text.back() = 'z';
    OdbcStatement s(c_);
    std::string sql = "UPDATE accesspoints SET model = ?, apuptime = ? WHERE apmacaddress = 'A'";
    // The table is reset in each pass, so the UPDATE finds exactly one row to change.
    db_.exec("DELETE FROM accesspoints");
    db_.exec("INSERT INTO accesspoints (apmacaddress) VALUES ('A')");
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.handle(), reinterpret_cast<SQLCHAR*>(&sql[0]), SQL_NTS));
    SQLLEN length = static_cast<SQLLEN>(text.size());
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.handle(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR,
                                            text.size(), 0, &text[0], length, &length));
    std::string uptime(40000, '1');
    SQLLEN uptime_length = static_cast<SQLLEN>(uptime.size());
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.handle(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                            uptime.size(), 0, &uptime[0], uptime_length, &uptime_length));
    // The 40000-character value is too long for a VARCHAR marker, and the whole execute is refused
    // with 22001 rather than the value being cut.
    EXPECT_EQ(SQL_ERROR, SQLExecute(s.handle())) << "too long for a VARCHAR marker";
    EXPECT_NE(describe(s.diag()).find("22001"), std::string::npos) << describe(s.diag());
    uptime = "42";
    // The indicator is read again at the next execute, so only 2 bytes are sent this time.
    uptime_length = 2;
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.handle())) << describe(s.diag());
    if (!autocommit) {
      // In manual mode the update must be committed before db_ can see it.
      ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, c_.handle(), SQL_COMMIT));
    }
    // The expected text is the length 65000, then the seven-character prefix joined to the last
    // character 'z', then the uptime 42.
    EXPECT_EQ("65000 o'hara z 42",
              db_.scalar("SELECT CHAR_LENGTH(model) || ' ' || LEFT(model, 7) || RIGHT(model, 1) || "
                         "' ' || apuptime FROM accesspoints"));
  }
}

// Wide characters: UTF-8 texts become UTF-16; bytes that are not UTF-8 are
// taken one character each; a cut falls between whole characters.
TEST_F(OdbcData, WideCharacters) {
  OdbcStatement s(c_);
  select(s,
         "SELECT CAST('a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80' AS VARCHAR(20)), "
         "CAST('\xff\x41' AS VARCHAR(5)) FROM RDB$DATABASE");
  SQLWCHAR w[16];
  SQLLEN indicator = 0;
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.handle(), 1, SQL_C_WCHAR, w, sizeof w, &indicator))
      << describe(s.diag());
  const SQLWCHAR expected[] = {0x61, 0xe9, 0x20ac, 0xd83d, 0xde00, 0};
  // The indicator counts bytes of UTF-16 output: five SQLWCHAR units, which is more than the four
  // characters.
  EXPECT_EQ(static_cast<SQLLEN>(5 * sizeof(SQLWCHAR)), indicator);
  EXPECT_EQ(0, memcmp(expected, w, sizeof expected));
  // Each byte of the second value that is not UTF-8 becomes one character of the same numeric
  // value.
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.handle(), 2, SQL_C_WCHAR, w, sizeof w, &indicator));
  EXPECT_EQ(0xff, w[0]);
  EXPECT_EQ(0x41, w[1]);
  // Three bytes of room: one character and the terminator.
  OdbcStatement t(c_);
  select(t, "SELECT 'xyz' FROM RDB$DATABASE");
  // Five bytes hold two SQLWCHAR units, so one character and a NUL fit, and the indicator gives
  // the full 'xyz' in bytes.
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetData(t.handle(), 1, SQL_C_WCHAR, w, 5, &indicator));
  EXPECT_EQ(static_cast<SQLLEN>(3 * sizeof(SQLWCHAR)), indicator);
  EXPECT_EQ('x', w[0]);
  EXPECT_EQ(0, w[1]);
  // The next call continues after the part already returned.
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(t.handle(), 1, SQL_C_WCHAR, w, sizeof w, &indicator));
  EXPECT_EQ('y', w[0]);
  EXPECT_EQ('z', w[1]);
  // A wide parameter arrives as UTF-8.
  OdbcStatement p(c_);
  std::string sql = "SELECT CAST(? AS VARCHAR(10)) FROM RDB$DATABASE";
  ASSERT_EQ(SQL_SUCCESS, SQLPrepare(p.handle(), reinterpret_cast<SQLCHAR*>(&sql[0]), SQL_NTS));
  // Two UTF-16 units and a terminator, with their length given by SQL_NTS.
  SQLWCHAR param[] = {0x20ac, 0x31, 0};
  SQLLEN nts = SQL_NTS;
  ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(p.handle(), 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                          10, 0, param, sizeof param, &nts));
  ASSERT_EQ(SQL_SUCCESS, SQLExecute(p.handle())) << describe(p.diag());
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(p.handle()));
  char bytes[16];
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(p.handle(), 1, SQL_C_CHAR, bytes, sizeof bytes, &indicator));
  // Read as SQL_C_CHAR, the value returns the UTF-8 bytes of the first unit followed by '1'.
  EXPECT_STREQ(
      "\xe2\x82\xac"
      "1",
      bytes);
}

TEST_F(OdbcData, UnboundParameterIsAnError) {
  OdbcStatement s(c_);
  // The statement has a marker but nothing bound to it, so execution fails with 07002.
  EXPECT_EQ(SQL_ERROR, s.exec("SELECT * FROM status WHERE apcount = ?"));
  auto records = s.diag();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ("07002", records[0].state);
}

// A column read in pieces as one C type and then as another, whose form of
// the value is shorter: the new type starts the value anew, never past the
// end of its form.
TEST_F(OdbcData, AnotherCTypeStartsTheValueAnew) {
  const std::string euros =
      "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac";  // 12 bytes, 4 characters
  OdbcStatement s(c_);
  select(s, "SELECT CAST('" + euros + "' AS VARCHAR(20)) FROM RDB$DATABASE");
  char bytes[11];
  SQLLEN indicator = 0;
  // Ten bytes of the 12 fit beside the NUL, so the read is cut and the indicator reports all 12.
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO,
            SQLGetData(s.handle(), 1, SQL_C_CHAR, bytes, sizeof bytes, &indicator));
  EXPECT_EQ(12, indicator);
  SQLWCHAR wide[16];
  // Had the wide read continued from the 10 bytes already taken, it would have started past the
  // end of the eight-byte UTF-16 form; instead it returns all four units with SQL_SUCCESS.
  ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.handle(), 1, SQL_C_WCHAR, wide, sizeof wide, &indicator));
  EXPECT_EQ(static_cast<SQLLEN>(4 * sizeof(SQLWCHAR)), indicator);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0x20ac, wide[i]);
  EXPECT_EQ(0, wide[4]);
}

// Statement attributes an application sets and reads back: the ones the
// driver keeps, and the ones with one fixed value, which a different value
// changes to (01S02) or is refused for (HYC00).
TEST_F(OdbcData, StatementAttributesReadBack) {
  OdbcStatement s(c_);
  // One attribute case: the value set, the expected return code and the value read back
  // afterwards.
  struct Case {
    SQLINTEGER attribute;
    SQLULEN set;
    SQLRETURN rc;
    SQLULEN read;
  } cases[] = {
      {SQL_ATTR_MAX_ROWS, 2, SQL_SUCCESS, 2},
      {SQL_ATTR_NOSCAN, SQL_NOSCAN_ON, SQL_SUCCESS, SQL_NOSCAN_ON},
      {SQL_ATTR_QUERY_TIMEOUT, 0, SQL_SUCCESS, 0},
      {SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS_WITH_INFO, 0},
      {SQL_ATTR_MAX_LENGTH, 100, SQL_SUCCESS_WITH_INFO, 0},
      {SQL_ATTR_ROW_ARRAY_SIZE, 1, SQL_SUCCESS, 1},
      {SQL_ATTR_ROW_ARRAY_SIZE, 10, SQL_SUCCESS_WITH_INFO, 1},
      {SQL_ATTR_PARAMSET_SIZE, 4, SQL_SUCCESS_WITH_INFO, 1},
      {SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN, SQL_SUCCESS, SQL_BIND_BY_COLUMN},
      {SQL_ATTR_ROW_BIND_TYPE, 64, SQL_ERROR, SQL_BIND_BY_COLUMN},
  };
  // MAX_ROWS and NOSCAN are kept as set. QUERY_TIMEOUT, MAX_LENGTH, ROW_ARRAY_SIZE and
  // PARAMSET_SIZE accept only one value, and any other is changed back with a warning. A row-wise
  // bind size of 64 is refused outright, so column-wise binding stays in effect.
  for (const Case& k : cases) {
    EXPECT_EQ(k.rc, SQLSetStmtAttr(s.handle(), k.attribute, reinterpret_cast<SQLPOINTER>(k.set), 0))
        << k.attribute << "=" << k.set;
    // The preset of 12345 makes it visible if SQLGetStmtAttr does not write the value.
    SQLULEN value = 12345;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s.handle(), k.attribute, &value, 0, nullptr))
        << k.attribute;
    EXPECT_EQ(k.read, value) << k.attribute << "=" << k.set;
  }
}

// The row limit ends the result set as its last row would: the cursor stays
// open for ODBC until closed, with no row left.
TEST_F(OdbcData, MaxRowsEndsTheResultSet) {
  OdbcStatement s(c_);
  ASSERT_EQ(SQL_SUCCESS,
            SQLSetStmtAttr(s.handle(), SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(2), 0));
  ASSERT_EQ(SQL_SUCCESS, s.exec("SELECT RDB$TYPE_NAME FROM RDB$TYPES")) << describe(s.diag());
  EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.handle()));
  EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.handle()));
  // The table has more rows, but the limit ends the result after two, and further fetches keep
  // returning SQL_NO_DATA.
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.handle()));
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.handle()));
  // Closing succeeds because the cursor is still open, unlike after a second close in the
  // bound-columns test.
  EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s.handle())) << describe(s.diag());
  // Executed again, the limit holds again.
  ASSERT_EQ(SQL_SUCCESS, s.exec("SELECT RDB$TYPE_NAME FROM RDB$TYPES")) << describe(s.diag());
  EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.handle()));
  EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.handle()));
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.handle()));
}

}  // namespace
}  // namespace qtest
