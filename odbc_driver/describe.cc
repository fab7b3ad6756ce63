// Descriptions of Firebird types in ODBC's terms; see describe.h.
#include "odbc_driver/describe.h"

namespace qodbc {

namespace {

// sqlsubtype 2 marks a column declared DECIMAL; a scaled integer with any other subtype is named
// NUMERIC.
const char* numeric_name(const XSQLVAR& var) { return var.sqlsubtype == 2 ? "DECIMAL" : "NUMERIC"; }

SqlTypeInfo scaled(const XSQLVAR& var, SQLULEN precision) {
  SQLSMALLINT sql_type = var.sqlsubtype == 2 ? SQL_DECIMAL : SQL_NUMERIC;
  // Display size and octet length both allow for a sign and a decimal point: a SQL_LONG with scale
  // -2 gets precision 9, 2 decimal digits and 11 characters.
  SQLLEN display = static_cast<SQLLEN>(precision) + 2;  // sign and point
  return {sql_type, precision, static_cast<SQLSMALLINT>(-var.sqlscale),
          display,  display,   numeric_name(var)};
}

}  // namespace

SqlTypeInfo describe_type(const XSQLVAR& var) {
  SQLULEN len = static_cast<SQLULEN>(var.sqllen);
  switch (var.sqltype & ~1) {
    case SQL_TEXT:
      return {SQL_CHAR, len, 0, static_cast<SQLLEN>(len), static_cast<SQLLEN>(len), "CHAR"};
    case SQL_VARYING:
      return {SQL_VARCHAR, len, 0, static_cast<SQLLEN>(len), static_cast<SQLLEN>(len), "VARCHAR"};
    case SQL_SHORT:
      // A negative scale makes the integer an exact decimal, with a precision of 4, 9 or 18 digits
      // depending on the storage type.
      if (var.sqlscale < 0) return scaled(var, 4);
      // Display size adds one for the sign to the 5 digits; octet length is the 2 bytes of the
      // integer.
      return {SQL_SMALLINT, 5, 0, 6, 2, "SMALLINT"};
    case SQL_LONG:
      if (var.sqlscale < 0) return scaled(var, 9);
      return {SQL_INTEGER, 10, 0, 11, 4, "INTEGER"};
    case SQL_INT64:
      if (var.sqlscale < 0) return scaled(var, 18);
      return {SQL_BIGINT, 19, 0, 20, 8, "BIGINT"};
    case fb::kFloat: return {SQL_REAL, 7, 0, 14, 4, "FLOAT"};
    case fb::kDouble:
    case SQL_D_FLOAT: return {SQL_DOUBLE, 15, 0, 24, 8, "DOUBLE PRECISION"};
    case fb::kTimestamp:
      // 24 characters fit a date, a space, a time and four fraction digits, the 100 microsecond
      // precision that decoding keeps.
      return {SQL_TYPE_TIMESTAMP, 24, 4, 24, sizeof(SQL_TIMESTAMP_STRUCT), "TIMESTAMP"};
    case fb::kTypeDate: return {SQL_TYPE_DATE, 10, 0, 10, sizeof(SQL_DATE_STRUCT), "DATE"};
    case fb::kTypeTime: return {SQL_TYPE_TIME, 13, 4, 13, sizeof(SQL_TIME_STRUCT), "TIME"};
    case SQL_BLOB:
      if (var.sqlsubtype == 1)
        return {SQL_LONGVARCHAR, 2147483647, 0, 2147483647, 2147483647, "BLOB SUB_TYPE TEXT"};
      return {SQL_LONGVARBINARY, 2147483647, 0, 2147483647, 2147483647, "BLOB"};
    case SQL_BOOLEAN: return {SQL_BIT, 1, 0, 1, 1, "BOOLEAN"};
    default:
      // Arrays show their identifier as binary, with two display characters per byte.
      return {SQL_LONGVARBINARY,        len,    0, static_cast<SQLLEN>(len) * 2,
              static_cast<SQLLEN>(len), "ARRAY"};
  }
}

SQLSMALLINT default_c_type(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    default: return SQL_C_CHAR;  // character data, NUMERIC and DECIMAL
  }
}

}  // namespace qodbc
