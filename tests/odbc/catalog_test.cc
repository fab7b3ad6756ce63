// Catalog functions on the project's schema: tables, columns, types.
#include <gtest/gtest.h>

#include "tests/odbc/odbc_handles.h"

namespace qtest {
namespace {

// Casts a string literal to the non-const SQLCHAR* that the catalog functions declare, so that
// patterns and type lists can be written inline.
SQLCHAR* text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

// Every row of a result set as texts (NULL as "<null>").
std::vector<std::vector<std::string>> all_rows(OdbcStatement& s) {
  // Rows come back in fetch order, and each row is indexed from 0, so rows[0][2] is the third
  // result column.
  std::vector<std::vector<std::string>> rows;
  SQLSMALLINT columns = 0;
  // The column count is read once, before the first fetch, and every row is read across that many
  // columns.
  SQLNumResultCols(s.handle(), &columns);
  while (SQL_SUCCEEDED(SQLFetch(s.handle()))) {
    std::vector<std::string> row;
    for (SQLUSMALLINT col = 1; col <= columns; ++col) {
      char buffer[256];
      SQLLEN indicator = 0;
      // Each value is read as text in a single 256-byte call, so a longer value keeps only its
      // first 255 bytes.
      SQLGetData(s.handle(), col, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
      row.push_back(indicator == SQL_NULL_DATA ? "<null>" : buffer);
    }
    rows.push_back(row);
  }
  return rows;
}

class OdbcCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQL_SUCCESS, c_.connect(embedded_connection(db_))) << describe(c_.diag());
  }
  TestDatabase db_;
  OdbcConnection c_;
};

TEST_F(OdbcCatalog, TablesByPatternAndType) {
  OdbcStatement s(c_);
  // Catalog and schema are null with length 0; '%' in the table pattern matches any run of
  // characters, and the type list is given as quoted names.
  ASSERT_EQ(SQL_SUCCESS, SQLTables(s.handle(), nullptr, 0, nullptr, 0, text("CLIENT%"), SQL_NTS,
                                   text("'TABLE'"), SQL_NTS))
      << describe(s.diag());
  auto rows = all_rows(s);
  ASSERT_EQ(1u, rows.size());
  // Index 2 is TABLE_NAME and index 3 is TABLE_TYPE in the standard SQLTables result.
  EXPECT_EQ("CLIENTS", rows[0][2]);
  EXPECT_EQ("TABLE", rows[0][3]);
  // A quote in a pattern is data, not SQL.
  OdbcStatement t(c_);
  ASSERT_EQ(SQL_SUCCESS, SQLTables(t.handle(), nullptr, 0, nullptr, 0, text("X' OR '1'='1"),
                                   SQL_NTS, nullptr, 0));
  // Pasted into SQL, this pattern would match every table, so an empty result shows that it was
  // compared as a literal name.
  EXPECT_TRUE(all_rows(t).empty());
}

TEST_F(OdbcCatalog, ColumnsInOrderWithTypes) {
  OdbcStatement s(c_);
  ASSERT_EQ(SQL_SUCCESS,
            SQLColumns(s.handle(), nullptr, 0, nullptr, 0, text("STATUS"), SQL_NTS, nullptr, 0))
      << describe(s.diag());
  auto rows = all_rows(s);
  ASSERT_EQ(2u, rows.size());
  // In the standard SQLColumns result, index 3 is COLUMN_NAME, 4 is DATA_TYPE as a number and 5 is
  // TYPE_NAME; index 16 is the seventeenth column.
  EXPECT_EQ("AGENTVERSION", rows[0][3]);
  EXPECT_EQ(std::to_string(SQL_INTEGER), rows[0][4]);
  EXPECT_EQ("INTEGER", rows[0][5]);
  EXPECT_EQ("APCOUNT", rows[1][3]);
  EXPECT_EQ("2", rows[1][16]);  // ORDINAL_POSITION
}

TEST_F(OdbcCatalog, TypeInfoOfOneType) {
  OdbcStatement s(c_);
  ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.handle(), SQL_VARCHAR)) << describe(s.diag());
  auto rows = all_rows(s);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("VARCHAR", rows[0][0]);
  // Index 3 of an SQLGetTypeInfo row is LITERAL_PREFIX, the text a literal of the type starts
  // with.
  EXPECT_EQ("'", rows[0][3]);
}

}  // namespace
}  // namespace qtest
