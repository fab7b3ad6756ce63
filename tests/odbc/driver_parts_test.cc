// The driver's readers of outside data, given crafted input: Firebird's
// information answers and column buffers, and connection strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc_driver/conn_string.h"
#include "odbc_driver/decode.h"
#include "odbc_driver/describe.h"
#include "odbc_driver/fb_info.h"
#include "odbc_driver/put_value.h"
#include "odbc_driver/sqlda.h"

namespace qodbc {
namespace {

// An answer as Firebird lays it out, bytes given as numbers.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// A buffer of the size the driver passes, filled past the answer with bytes
// that would read as more data.
std::string in_buffer(const std::string& answer, size_t size) {
  std::string buf = answer;
  buf.resize(size, '\x7f');
  return buf;
}

TEST(FirebirdInfo, StatementType) {
  int type = -1;
  std::string ok = in_buffer(bytes({isc_info_sql_stmt_type, 4, 0, 2, 0, 0, 0, isc_info_end}), 16);
  ASSERT_TRUE(parse_statement_type(ok.data(), ok.size(), &type));
  EXPECT_EQ(isc_info_sql_stmt_insert, type);
  struct Case {
    const char* what;
    std::string answer;
  } refused[] = {
      {"truncated", bytes({isc_info_truncated})},
      {"another item", bytes({isc_info_sql_records, 1, 0, 2, isc_info_end})},
      {"length past the buffer", bytes({isc_info_sql_stmt_type, 40, 0, 2})},
      {"too long for a type", bytes({isc_info_sql_stmt_type, 8, 0, 2, 0, 0, 0, 0, 0, 0, 0})},
      {"empty value", bytes({isc_info_sql_stmt_type, 0, 0, isc_info_end})},
  };
  for (const Case& c : refused) {
    std::string buf = in_buffer(c.answer, 16);
    EXPECT_FALSE(parse_statement_type(buf.data(), buf.size(), &type)) << c.what;
  }
  // A length that fits only a larger buffer than the one given.
  std::string cut = bytes({isc_info_sql_stmt_type, 4, 0, 2, 0});
  EXPECT_FALSE(parse_statement_type(cut.data(), cut.size(), &type));
}

TEST(FirebirdInfo, AffectedRowsAddUpChangesOnly) {
  // select 10, insert 2, update 3, delete 1 (each a four-byte count).
  std::string counts = bytes({isc_info_req_select_count,
                              4,
                              0,
                              10,
                              0,
                              0,
                              0,
                              isc_info_req_insert_count,
                              4,
                              0,
                              2,
                              0,
                              0,
                              0,
                              isc_info_req_update_count,
                              4,
                              0,
                              3,
                              0,
                              0,
                              0,
                              isc_info_req_delete_count,
                              4,
                              0,
                              1,
                              0,
                              0,
                              0,
                              isc_info_end});
  std::string answer = bytes({isc_info_sql_records, static_cast<int>(counts.size()), 0}) + counts +
                       bytes({isc_info_end});
  std::string buf = in_buffer(answer, 64);
  SQLLEN count = -1;
  ASSERT_TRUE(parse_affected_rows(buf.data(), buf.size(), &count));
  EXPECT_EQ(6, count);

  struct Case {
    const char* what;
    std::string answer;
  } refused[] = {
      {"truncated", bytes({isc_info_truncated})},
      {"truncated inside", bytes({isc_info_sql_records, 8, 0, isc_info_req_insert_count, 4, 0, 2, 0,
                                  0, 0, isc_info_truncated})},
      {"count past its item",
       bytes({isc_info_sql_records, 5, 0, isc_info_req_insert_count, 4, 0, 2, 0, 0, 0})},
      {"item past the buffer",
       bytes({isc_info_sql_records, 200, 0, isc_info_req_insert_count, 4, 0, 2})},
      {"count of nine bytes", bytes({isc_info_sql_records, 12, 0, isc_info_req_insert_count, 9, 0,
                                     1, 0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : refused) {
    std::string cut = in_buffer(c.answer, 64);
    EXPECT_FALSE(parse_affected_rows(cut.data(), cut.size(), &count)) << c.what;
  }
}

TEST(FirebirdInfo, ServerVersionStaysInsideItsItem) {
  std::string text = "LI-V3.0.11.33637 Firebird 3.0";
  std::string item = bytes({1, static_cast<int>(text.size())}) + text;
  std::string answer = bytes({isc_info_firebird_version, static_cast<int>(item.size()), 0}) + item;
  std::string buf = in_buffer(answer + bytes({isc_info_end}), 256);
  std::string version;
  ASSERT_TRUE(parse_server_version(buf.data(), buf.size(), &version));
  EXPECT_EQ(text, version);
  // A text length of 250 in a 256-byte buffer: the copy would run 250 bytes
  // from offset 5, past the item and the buffer's end.
  std::string overlong =
      in_buffer(bytes({isc_info_firebird_version, 10, 0, 1, 250}) + "LI-V3.0.11", 256);
  EXPECT_FALSE(parse_server_version(overlong.data(), overlong.size(), &version));
  std::string truncated = in_buffer(bytes({isc_info_truncated}), 256);
  EXPECT_FALSE(parse_server_version(truncated.data(), truncated.size(), &version));
  std::string none = in_buffer(bytes({isc_info_firebird_version, 2, 0, 0, 0}), 256);
  EXPECT_FALSE(parse_server_version(none.data(), none.size(), &version));
}

// A column buffer laid out as the driver allocates it.
struct Column {
  Column(short type, short length, short scale = 0) : data(static_cast<size_t>(length) + 2, '\0') {
    var.sqltype = type;
    var.sqllen = length;
    var.sqlscale = scale;
    var.sqldata = data.data();
    var.sqlind = nullptr;
  }
  XSQLVAR var{};
  std::string data;
};

TEST(Decode, VaryingLengthIsCheckedAgainstTheColumn) {
  Column c(SQL_VARYING, 8);
  ISC_USHORT length = 5;
  memcpy(c.data.data(), &length, sizeof length);
  memcpy(c.data.data() + 2, "hello", 5);
  Value v;
  Diag diag;
  ASSERT_TRUE(decode_fixed(c.var, &v, diag));
  EXPECT_EQ(Value::Kind::kText, v.kind);
  EXPECT_EQ("hello", v.bytes);
  // A length over the column's eight bytes would copy past the buffer.
  length = 9;
  memcpy(c.data.data(), &length, sizeof length);
  EXPECT_FALSE(decode_fixed(c.var, &v, diag));
  ASSERT_EQ(1u, diag.records().size());
  EXPECT_EQ("HY000", diag.records()[0].sqlstate);
  length = 8;
  memcpy(c.data.data(), &length, sizeof length);
  EXPECT_TRUE(decode_fixed(c.var, &v, diag));
  EXPECT_EQ(8u, v.bytes.size());
}

TEST(Decode, FixedSizesAndScalesAreChecked) {
  struct Case {
    const char* what;
    short type, length, scale;
    bool ok;
  } cases[] = {
      {"INTEGER", SQL_LONG, 4, 0, true},
      {"INTEGER in two bytes", SQL_LONG, 2, 0, false},
      {"BIGINT in four bytes", SQL_INT64, 4, 0, false},
      {"NUMERIC(18,18)", SQL_INT64, 8, -18, true},
      {"scale -19", SQL_INT64, 8, -19, false},
      {"positive scale", SQL_SHORT, 2, 1, false},
      {"DOUBLE in four bytes", fb::kDouble, 4, 0, false},
      {"TIMESTAMP in four bytes", fb::kTimestamp, 4, 0, false},
      {"BOOLEAN", SQL_BOOLEAN, 1, 0, true},
      {"CHAR of negative length", SQL_TEXT, -1, 0, false},
  };
  for (const Case& k : cases) {
    Column c(k.type, k.length > 0 ? k.length : 0, k.scale);
    c.var.sqllen = k.length;
    Value v;
    Diag diag;
    EXPECT_EQ(k.ok, decode_fixed(c.var, &v, diag)) << k.what;
    EXPECT_EQ(k.ok, diag.records().empty()) << k.what;
  }
}

TEST(Decode, BlobIdentifierNeedsItsEightBytes) {
  Column c(SQL_BLOB, 4);
  Value v;
  Diag diag;
  bool read = false;
  EXPECT_FALSE(decode(
      c.var,
      [&](const ISC_QUAD&) {
        read = true;
        return std::string();
      },
      &v, diag));
  EXPECT_FALSE(read);
}

// Names in XSQLVAR's fixed fields come with Firebird's length for them,
// which is never trusted past the field.
TEST(Decode, NamesStayInsideTheirFields) {
  XSQLVAR var{};
  memcpy(var.aliasname, "COUNT", 5);
  EXPECT_EQ("COUNT", described_name(var.aliasname, 5));
  EXPECT_EQ(sizeof var.aliasname, described_name(var.aliasname, 200).size());
  EXPECT_EQ("", described_name(var.aliasname, -3));
}

// An offset past the end of the value's form (left by a longer form) reads
// nothing beyond it.
TEST(PutValue, OffsetPastTheValueReadsNothing) {
  Value v;
  v.kind = Value::Kind::kText;
  v.bytes = "abc";
  char buffer[8];
  memset(buffer, '#', sizeof buffer);
  SQLLEN indicator = -7;
  size_t offset = 7;
  bool done = false;
  Diag diag;
  EXPECT_EQ(SQL_SUCCESS,
            put_value(v, SQL_C_CHAR, buffer, sizeof buffer, &indicator, &offset, &done, diag));
  EXPECT_EQ(0, indicator);
  EXPECT_EQ('\0', buffer[0]);
  EXPECT_EQ(SQL_NO_DATA,
            put_value(v, SQL_C_CHAR, buffer, sizeof buffer, &indicator, &offset, &done, diag));
}

// A description that asks for more room is asked again; one that then
// still claims more variables than its room is refused before any buffer
// is laid out for it.
TEST(Describe, VariableCountIsCheckedAgainstTheRoom) {
  Sqlda da;
  da.resize(2);
  da.get()->sqld = 5;  // what a first describe into two slots says
  int asked = 0;
  auto honest = [&](ISC_STATUS* status, XSQLDA* x) {
    ++asked;
    status[0] = 1;
    status[1] = 0;
    x->sqld = 5;
    for (int i = 0; i < 5; ++i) x->sqlvar[i].sqltype = SQL_LONG, x->sqlvar[i].sqllen = 4;
  };
  Diag diag;
  ASSERT_TRUE(describe_all(da, honest, diag));
  EXPECT_EQ(1, asked);
  EXPECT_EQ(5, da.get()->sqln);
  da.allocate_buffers();
  EXPECT_NE(nullptr, da.var(4).sqldata);

  da.resize(2);
  da.get()->sqld = 5;
  auto growing = [&](ISC_STATUS* status, XSQLDA* x) {
    status[0] = 1;
    status[1] = 0;
    x->sqld = 40;
  };
  EXPECT_FALSE(describe_all(da, growing, diag));
  ASSERT_EQ(1u, diag.records().size());
  EXPECT_EQ("HY000", diag.records()[0].sqlstate);

  Sqlda negative;
  negative.get()->sqld = -1;
  EXPECT_FALSE(describe_all(negative, growing, diag));
}

// What the parser trims from an unbraced value (blanks and tabs at its
// ends) and what ends or changes one must come back whole once quoted.
TEST(ConnectionString, QuotedValuesComeBackWhole) {
  const std::string values[] = {
      "plain",   "\tpassword", "password\t", " lead",   "trail ",      "\t \t", "a;b",
      "{brace}", "x}}y",       "k=v",        "in side", "tab\tinside", ""};
  for (const std::string& value : values) {
    Attributes attrs;
    ASSERT_TRUE(parse_connection_string("UID=u;PWD=" + quote_value(value) + ";ROLE=r", &attrs))
        << value;
    EXPECT_EQ(value, attrs["PWD"]) << "[" << value << "] quoted as [" << quote_value(value) << "]";
    EXPECT_EQ("r", attrs["ROLE"]) << value;
  }
}

}  // namespace
}  // namespace qodbc
