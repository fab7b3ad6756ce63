// Catalog functions (SQLTables, SQLColumns, SQLGetTypeInfo): queries over Firebird's system
// tables that return the result sets ODBC defines. Names and patterns given
// by the application go into the query as quoted literals, their quotes
// doubled, so they cannot change the query.
#include "odbc_driver/driver.h"

using namespace qodbc;

namespace {

// Wraps the text in single quotes and doubles each quote inside, so it's becomes 'it''s'. The
// result is one SQL string literal whatever the text holds.
std::string literal(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    q += c;
    if (c == '\'') q += '\'';
  }
  return q + "'";
}

// A search pattern condition on a name column; an empty or "%" pattern
// matches everything.
std::string pattern_condition(const char* column, const std::string& pattern) {
  if (pattern.empty() || pattern == "%") return "";
  // The condition starts with AND to follow the callers' WHERE 1 = 1. ESCAPE makes the backslash
  // the pattern's escape, so \_ matches an underscore itself rather than any one character.
  return std::string(" AND ") + column + " LIKE " + literal(pattern) + " ESCAPE '\\'";
}

// The table type list of SQLTables: "TABLE,'VIEW'" and the like.
std::string type_condition(const std::string& types) {
  if (types.empty() || types == "%") return "";
  std::string list;
  size_t i = 0;
  // The loop runs up to i == size so that the piece after the last comma is read too. With "A,"
  // the second pass reads an empty piece, which is skipped.
  while (i <= types.size()) {
    size_t comma = types.find(',', i);
    if (comma == std::string::npos) comma = types.size();
    std::string t = types.substr(i, comma - i);
    // Blanks and quotes are stripped from both ends of each piece, so TABLE and 'VIEW' both become
    // plain names before literal quotes them again. A piece holding only blanks and quotes is
    // dropped, and when every piece is dropped no condition is added.
    size_t b = t.find_first_not_of(" '");
    size_t e = t.find_last_not_of(" '");
    if (b != std::string::npos) {
      if (!list.empty()) list += ",";
      list += literal(t.substr(b, e - b + 1));
    }
    i = comma + 1;
  }
  return list.empty() ? "" : " AND TABLE_TYPE IN (" + list + ")";
}

// One row of SQLGetTypeInfo's result.
struct TypeRow {
  const char* name;
  int data_type;
  long long column_size;
  // Also serves as the suffix, and a row counts as case sensitive exactly when it is set.
  const char* prefix;  // literal prefix and suffix, or nullptr
  const char* create_params;
  int searchable;
  // Also decides AUTO_UNIQUE_VALUE: NULL when this is -1, false otherwise.
  int unsigned_attribute;            // -1: not applicable (NULL)
  int minimum_scale, maximum_scale;  // -1: NULL
  int sql_data_type, datetime_sub;   // datetime_sub -1: NULL
  int radix;                         // 0: NULL
};

// Each entry becomes one constant row of type_info_query. The query's ORDER BY fixes the order of
// the result, not the order of the entries here.
const TypeRow kTypes[] = {
    {"BOOLEAN", SQL_BIT, 1, nullptr, nullptr, SQL_PRED_BASIC, -1, -1, -1, SQL_BIT, -1, 0},
    {"BIGINT", SQL_BIGINT, 19, nullptr, nullptr, SQL_SEARCHABLE, 0, 0, 0, SQL_BIGINT, -1, 10},
    {"BLOB", SQL_LONGVARBINARY, 2147483647, nullptr, nullptr, SQL_PRED_NONE, -1, -1, -1,
     SQL_LONGVARBINARY, -1, 0},
    {"BLOB SUB_TYPE TEXT", SQL_LONGVARCHAR, 2147483647, "'", nullptr, SQL_PRED_CHAR, -1, -1, -1,
     SQL_LONGVARCHAR, -1, 0},
    {"CHAR", SQL_CHAR, 32767, "'", "length", SQL_SEARCHABLE, -1, -1, -1, SQL_CHAR, -1, 0},
    {"NUMERIC", SQL_NUMERIC, 18, nullptr, "precision,scale", SQL_SEARCHABLE, 0, 0, 18, SQL_NUMERIC,
     -1, 10},
    {"DECIMAL", SQL_DECIMAL, 18, nullptr, "precision,scale", SQL_SEARCHABLE, 0, 0, 18, SQL_DECIMAL,
     -1, 10},
    {"INTEGER", SQL_INTEGER, 10, nullptr, nullptr, SQL_SEARCHABLE, 0, 0, 0, SQL_INTEGER, -1, 10},
    {"SMALLINT", SQL_SMALLINT, 5, nullptr, nullptr, SQL_SEARCHABLE, 0, 0, 0, SQL_SMALLINT, -1, 10},
    {"FLOAT", SQL_REAL, 7, nullptr, nullptr, SQL_SEARCHABLE, 0, -1, -1, SQL_REAL, -1, 2},
    {"DOUBLE PRECISION", SQL_DOUBLE, 15, nullptr, nullptr, SQL_SEARCHABLE, 0, -1, -1, SQL_DOUBLE,
     -1, 2},
    {"VARCHAR", SQL_VARCHAR, 32765, "'", "length", SQL_SEARCHABLE, -1, -1, -1, SQL_VARCHAR, -1, 0},
    {"DATE", SQL_TYPE_DATE, 10, "'", nullptr, SQL_SEARCHABLE, -1, -1, -1, SQL_DATETIME,
     SQL_CODE_DATE, 0},
    {"TIME", SQL_TYPE_TIME, 13, "'", nullptr, SQL_SEARCHABLE, -1, 4, 4, SQL_DATETIME, SQL_CODE_TIME,
     0},
    {"TIMESTAMP", SQL_TYPE_TIMESTAMP, 24, "'", nullptr, SQL_SEARCHABLE, -1, 4, 4, SQL_DATETIME,
     SQL_CODE_TIMESTAMP, 0},
};

// The CAST gives the column one type in every branch of the UNION ALL, NULL rows included. The
// width is the declared length: 31 for names and 1 for a quote.
std::string text_or_null(const char* s, int width) {
  return std::string("CAST(") + (s == nullptr ? "NULL" : literal(s)) + " AS VARCHAR(" +
         std::to_string(width) + "))";
}

std::string small_or_null(int v, bool null) {
  return std::string("CAST(") + (null ? "NULL" : std::to_string(v)) + " AS SMALLINT)";
}

// Builds one SELECT of constants per kTypes entry, each FROM RDB$DATABASE, Firebird's one-row
// system table, so each gives exactly one row. UNION ALL joins them into the type table's result
// set.
std::string type_info_query(SQLSMALLINT data_type) {
  std::string rows;
  for (const TypeRow& t : kTypes) {
    if (!rows.empty()) rows += " UNION ALL ";
    // Columns not held in TypeRow are the same for every type: NULLABLE is always SQL_NULLABLE,
    // FIXED_PREC_SCALE is always false and INTERVAL_PRECISION is always NULL.
    rows += "SELECT " + text_or_null(t.name, 31) + " AS TYPE_NAME, " +
            small_or_null(t.data_type, false) + " AS DATA_TYPE, CAST(" +
            std::to_string(t.column_size) + " AS INTEGER) AS COLUMN_SIZE, " +
            text_or_null(t.prefix, 1) + " AS LITERAL_PREFIX, " + text_or_null(t.prefix, 1) +
            " AS LITERAL_SUFFIX, " + text_or_null(t.create_params, 31) + " AS CREATE_PARAMS, " +
            small_or_null(SQL_NULLABLE, false) + " AS NULLABLE, " +
            small_or_null(t.prefix != nullptr, false) + " AS CASE_SENSITIVE, " +
            small_or_null(t.searchable, false) + " AS SEARCHABLE, " +
            small_or_null(t.unsigned_attribute, t.unsigned_attribute < 0) +
            " AS UNSIGNED_ATTRIBUTE, " + small_or_null(SQL_FALSE, false) +
            " AS FIXED_PREC_SCALE, " + small_or_null(SQL_FALSE, t.unsigned_attribute < 0) +
            " AS AUTO_UNIQUE_VALUE, " + text_or_null(t.name, 31) + " AS LOCAL_TYPE_NAME, " +
            small_or_null(t.minimum_scale, t.minimum_scale < 0) + " AS MINIMUM_SCALE, " +
            small_or_null(t.maximum_scale, t.maximum_scale < 0) + " AS MAXIMUM_SCALE, " +
            small_or_null(t.sql_data_type, false) + " AS SQL_DATA_TYPE, " +
            small_or_null(t.datetime_sub, t.datetime_sub < 0) + " AS SQL_DATETIME_SUB, CAST(" +
            (t.radix == 0 ? std::string("NULL") : std::to_string(t.radix)) +
            " AS INTEGER) AS NUM_PREC_RADIX, " + small_or_null(0, true) +
            " AS INTERVAL_PRECISION FROM RDB$DATABASE";
  }
  // SQL_ALL_TYPES keeps every row, and any other code keeps the rows with that DATA_TYPE, so
  // SQL_VARCHAR keeps only the VARCHAR row. A code that no row has gives an empty result, not an
  // error. The code enters the SQL only as its decimal number.
  std::string where =
      data_type == SQL_ALL_TYPES ? "" : " WHERE DATA_TYPE = " + std::to_string(data_type);
  return "SELECT * FROM (" + rows + ")" + where + " ORDER BY DATA_TYPE, TYPE_NAME";
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT handle, SQLSMALLINT data_type) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    return s.run_internal_query(type_info_query(data_type));
  });
}

// The catalog and schema arguments are ignored, and TABLE_CAT and TABLE_SCHEM are always NULL.
// Only the table pattern and the type list filter the rows.
SQLRETURN SQL_API SQLTables(SQLHSTMT handle, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                            SQLCHAR* table, SQLSMALLINT table_length, SQLCHAR* types,
                            SQLSMALLINT types_length) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    // A nonzero RDB$SYSTEM_FLAG is tested first, so a system view is listed as SYSTEM TABLE;
    // otherwise view BLR marks a VIEW. The outer query filters on these computed names and types.
    // TRIM drops the padding of the fixed-width name column, so patterns and results see the bare
    // name.
    std::string sql =
        "SELECT * FROM (SELECT CAST(NULL AS VARCHAR(31)) AS TABLE_CAT, CAST(NULL AS VARCHAR(31)) "
        "AS TABLE_SCHEM, "
        "CAST(TRIM(RDB$RELATION_NAME) AS VARCHAR(31)) AS TABLE_NAME, "
        "CAST(TRIM(CASE WHEN COALESCE(RDB$SYSTEM_FLAG, 0) <> 0 THEN 'SYSTEM TABLE' "
        "WHEN RDB$VIEW_BLR IS NOT NULL THEN 'VIEW' ELSE 'TABLE' END) AS VARCHAR(12)) AS "
        "TABLE_TYPE, "
        "CAST(NULL AS VARCHAR(255)) AS REMARKS FROM RDB$RELATIONS) WHERE 1 = 1" +
        pattern_condition("TABLE_NAME", in_string(table, table_length)) +
        type_condition(in_string(types, types_length)) + " ORDER BY TABLE_TYPE, TABLE_NAME";
    return s.run_internal_query(sql);
  });
}

// Lists one row per field of every relation whose name matches, with the columns in ODBC's order,
// sorted by table and then by position. The catalog and schema arguments are ignored.
SQLRETURN SQL_API SQLColumns(SQLHSTMT handle, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                             SQLCHAR* table, SQLSMALLINT table_length, SQLCHAR* column,
                             SQLSMALLINT column_length) {
  // RDB$RELATION_FIELDS gives one row per column, and its RDB$FIELD_SOURCE names the RDB$FIELDS
  // row (the domain) that holds the type, length, scale and a NOT NULL flag.
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    // Firebird's field type codes: 7 SMALLINT, 8 INTEGER, 16 BIGINT, 10 FLOAT,
    // 27 DOUBLE, 12 DATE, 13 TIME, 35 TIMESTAMP, 14 CHAR, 37 VARCHAR,
    // 261 BLOB, 23 BOOLEAN; a negative scale makes an integer NUMERIC (sub
    // type 1) or DECIMAL (2).
    const std::string scaled = "(F.RDB$FIELD_SCALE < 0 AND F.RDB$FIELD_TYPE IN (7, 8, 16))";
    // Maps Firebird's type to an ODBC type code. A NUMERIC(9,2) stored as INTEGER has type 8 and
    // scale -2, so it counts as scaled and gives 2 (NUMERIC), or 3 with sub type 2 (DECIMAL). A
    // DOUBLE gives 8. A text blob (sub type 1) gives -1, and any other blob or unlisted type gives
    // -4.
    const std::string type =
        "CASE WHEN " + scaled +
        " THEN (CASE WHEN F.RDB$FIELD_SUB_TYPE = 2 THEN 3 ELSE 2 END) "
        "ELSE DECODE(F.RDB$FIELD_TYPE, 7, 5, 8, 4, 16, -5, 10, 7, 27, 8, 12, 91, 13, 92, 35, 93, "
        "14, 1, 37, 12, "
        "261, (CASE WHEN F.RDB$FIELD_SUB_TYPE = 1 THEN -1 ELSE -4 END), 23, -7, -4) END";
    // For a scaled column, COLUMN_SIZE is the declared precision, or 4, 9 or 18 by storage when
    // that is 0 or NULL. Texts count characters and fall back to bytes. DECIMAL_DIGITS is the
    // negated scale (2 for scale -2), or 4 for TIME and TIMESTAMP. A NOT NULL flag on the column,
    // or failing that on its domain, makes NULLABLE 0 and IS_NULLABLE NO. ORDINAL_POSITION adds 1,
    // so position 0 reports 1.
    std::string sql =
        "SELECT * FROM (SELECT CAST(NULL AS VARCHAR(31)) AS TABLE_CAT, CAST(NULL AS VARCHAR(31)) "
        "AS TABLE_SCHEM, "
        "CAST(TRIM(RF.RDB$RELATION_NAME) AS VARCHAR(31)) AS TABLE_NAME, "
        "CAST(TRIM(RF.RDB$FIELD_NAME) AS VARCHAR(31)) AS COLUMN_NAME, "
        "CAST(" +
        type +
        " AS SMALLINT) AS DATA_TYPE, "
        "CAST(TRIM(CASE WHEN " +
        scaled +
        " THEN (CASE WHEN F.RDB$FIELD_SUB_TYPE = 2 THEN 'DECIMAL' ELSE 'NUMERIC' END) "
        "ELSE DECODE(F.RDB$FIELD_TYPE, 7, 'SMALLINT', 8, 'INTEGER', 16, 'BIGINT', 10, 'FLOAT', "
        "27, 'DOUBLE PRECISION', 12, 'DATE', 13, 'TIME', 35, 'TIMESTAMP', 14, 'CHAR', 37, "
        "'VARCHAR', "
        "261, (CASE WHEN F.RDB$FIELD_SUB_TYPE = 1 THEN 'BLOB SUB_TYPE TEXT' ELSE 'BLOB' END), 23, "
        "'BOOLEAN', "
        "'ARRAY') END) AS VARCHAR(31)) AS TYPE_NAME, "
        "CAST(CASE WHEN " +
        scaled +
        " THEN COALESCE(NULLIF(F.RDB$FIELD_PRECISION, 0), "
        "DECODE(F.RDB$FIELD_TYPE, 7, 4, 8, 9, 18)) "
        "ELSE DECODE(F.RDB$FIELD_TYPE, 7, 5, 8, 10, 16, 19, 10, 7, 27, 15, 12, 10, 13, 13, 35, 24, "
        "14, COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH), "
        "37, COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH), 261, 2147483647, 23, 1, "
        "F.RDB$FIELD_LENGTH) END AS INTEGER) AS COLUMN_SIZE, "
        "CAST(F.RDB$FIELD_LENGTH AS INTEGER) AS BUFFER_LENGTH, "
        "CAST(CASE WHEN F.RDB$FIELD_TYPE IN (7, 8, 16) THEN -F.RDB$FIELD_SCALE "
        "WHEN F.RDB$FIELD_TYPE IN (13, 35) THEN 4 ELSE NULL END AS SMALLINT) AS DECIMAL_DIGITS, "
        "CAST(CASE WHEN F.RDB$FIELD_TYPE IN (7, 8, 16) THEN 10 WHEN F.RDB$FIELD_TYPE IN (10, 27) "
        "THEN 2 "
        "ELSE NULL END AS SMALLINT) AS NUM_PREC_RADIX, "
        "CAST(CASE WHEN COALESCE(RF.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0) = 1 THEN 0 ELSE 1 END AS "
        "SMALLINT) "
        "AS NULLABLE, "
        "CAST(NULL AS VARCHAR(255)) AS REMARKS, CAST(NULL AS VARCHAR(255)) AS COLUMN_DEF, "
        "CAST(CASE WHEN F.RDB$FIELD_TYPE IN (12, 13, 35) THEN 9 ELSE " +
        type +
        " END AS SMALLINT) "
        "AS SQL_DATA_TYPE, "
        "CAST(DECODE(F.RDB$FIELD_TYPE, 12, 1, 13, 2, 35, 3, NULL) AS SMALLINT) AS "
        "SQL_DATETIME_SUB, "
        "CAST(CASE WHEN F.RDB$FIELD_TYPE IN (14, 37) THEN F.RDB$FIELD_LENGTH ELSE NULL END AS "
        "INTEGER) "
        "AS CHAR_OCTET_LENGTH, "
        "CAST(RF.RDB$FIELD_POSITION + 1 AS INTEGER) AS ORDINAL_POSITION, "
        "CAST(TRIM(CASE WHEN COALESCE(RF.RDB$NULL_FLAG, F.RDB$NULL_FLAG, 0) = 1 THEN 'NO' ELSE "
        "'YES' END) "
        "AS VARCHAR(3)) AS IS_NULLABLE "
        "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE) "
        "WHERE 1 = 1" +
        pattern_condition("TABLE_NAME", in_string(table, table_length)) +
        pattern_condition("COLUMN_NAME", in_string(column, column_length)) +
        " ORDER BY TABLE_NAME, ORDINAL_POSITION";
    return s.run_internal_query(sql);
  });
}

}  // extern "C"
