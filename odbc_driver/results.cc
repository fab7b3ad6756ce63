// Result sets: column descriptions (SQLNumResultCols, SQLDescribeCol,
// SQLColAttribute), column bindings and SQLGetData.
#include "odbc_driver/driver.h"

using namespace qodbc;

namespace {

// Requires a prepared statement and a 1-based column within the result's count, and adds 07009
// otherwise.
bool valid_column(Stmt& s, SQLUSMALLINT column) {
  if (!s.require_prepared()) return false;
  if (column < 1 || column > s.out.count()) {
    s.diag.add("07009", "Invalid descriptor index");
    return false;
  }
  return true;
}

// The label is the described alias, while column_name and table_name give the described column and
// relation names.
std::string column_label(const XSQLVAR& v) {
  return described_name(v.aliasname, v.aliasname_length);
}
std::string column_name(const XSQLVAR& v) { return described_name(v.sqlname, v.sqlname_length); }
std::string table_name(const XSQLVAR& v) { return described_name(v.relname, v.relname_length); }

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (!s.require_prepared()) return SQL_ERROR;
    if (count != nullptr) *count = static_cast<SQLSMALLINT>(s.out.count());
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT handle, SQLUSMALLINT column, SQLCHAR* name,
                                 SQLSMALLINT buffer_length, SQLSMALLINT* name_length,
                                 SQLSMALLINT* data_type, SQLULEN* column_size,
                                 SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (!valid_column(s, column)) return SQL_ERROR;
    // column is 1-based, while the descriptor's vars are indexed from 0.
    const XSQLVAR& v = s.out.var(column - 1);
    SqlTypeInfo t = describe_type(v);
    if (data_type != nullptr) *data_type = t.sql_type;
    if (column_size != nullptr) *column_size = t.column_size;
    if (decimal_digits != nullptr) *decimal_digits = t.decimal_digits;
    // The low bit of sqltype is Firebird's NULL flag.
    if (nullable != nullptr) *nullable = (v.sqltype & 1) ? SQL_NULLABLE : SQL_NO_NULLS;
    // When put_string returns false, the call still succeeds but returns SQL_SUCCESS_WITH_INFO,
    // with whatever diagnostic put_string recorded.
    return put_string(column_label(v), name, buffer_length, name_length, &s.diag)
               ? SQL_SUCCESS
               : SQL_SUCCESS_WITH_INFO;
  });
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field,
                                  SQLPOINTER char_attr, SQLSMALLINT buffer_length,
                                  SQLSMALLINT* string_length, SQLLEN* numeric_attr) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    // Each helper writes only to the output the application supplied, returning SQL_SUCCESS unless
    // put_string returns false.
    auto number = [&](SQLLEN n) -> SQLRETURN {
      if (numeric_attr != nullptr) *numeric_attr = n;
      return SQL_SUCCESS;
    };
    auto text = [&](const std::string& t) -> SQLRETURN {
      return put_string(t, static_cast<SQLCHAR*>(char_attr), buffer_length, string_length, &s.diag)
                 ? SQL_SUCCESS
                 : SQL_SUCCESS_WITH_INFO;
    };
    // The count is answered before the column check, so any column number works for it, 0
    // included.
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
      if (!s.require_prepared()) return SQL_ERROR;
      return number(s.out.count());
    }
    if (!valid_column(s, column)) return SQL_ERROR;
    const XSQLVAR& v = s.out.var(column - 1);
    SqlTypeInfo t = describe_type(v);
    // Only character types get a quote as their literal prefix and suffix and report as
    // case-sensitive.
    bool character =
        t.sql_type == SQL_CHAR || t.sql_type == SQL_VARCHAR || t.sql_type == SQL_LONGVARCHAR;
    bool exact = t.sql_type == SQL_SMALLINT || t.sql_type == SQL_INTEGER ||
                 t.sql_type == SQL_BIGINT || t.sql_type == SQL_NUMERIC || t.sql_type == SQL_DECIMAL;
    bool numeric = exact || t.sql_type == SQL_REAL || t.sql_type == SQL_DOUBLE;
    switch (field) {
      case SQL_DESC_LABEL:
      case SQL_DESC_NAME:
      case SQL_COLUMN_NAME: return text(column_label(v));
      case SQL_DESC_BASE_COLUMN_NAME: return text(column_name(v));
      case SQL_DESC_TABLE_NAME:
      case SQL_DESC_BASE_TABLE_NAME: return text(table_name(v));
      case SQL_DESC_SCHEMA_NAME:
      // No schema or catalog is reported, so both come back as empty strings.
      case SQL_DESC_CATALOG_NAME: return text("");
      case SQL_DESC_TYPE_NAME:
      case SQL_DESC_LOCAL_TYPE_NAME: return text(t.type_name);
      case SQL_DESC_LITERAL_PREFIX:
      case SQL_DESC_LITERAL_SUFFIX: return text(character ? "'" : "");
      case SQL_DESC_CONCISE_TYPE: return number(t.sql_type);
      case SQL_DESC_TYPE:
        // The verbose type of dates and times is SQL_DATETIME.
        return number(t.sql_type == SQL_TYPE_DATE || t.sql_type == SQL_TYPE_TIME ||
                              t.sql_type == SQL_TYPE_TIMESTAMP
                          ? SQL_DATETIME
                          : t.sql_type);
      case SQL_DESC_DATETIME_INTERVAL_CODE:
        switch (t.sql_type) {
          case SQL_TYPE_DATE: return number(SQL_CODE_DATE);
          case SQL_TYPE_TIME: return number(SQL_CODE_TIME);
          case SQL_TYPE_TIMESTAMP: return number(SQL_CODE_TIMESTAMP);
          default: return number(0);
        }
      case SQL_DESC_LENGTH:
      case SQL_COLUMN_LENGTH:
        // Characters for texts and bytes, the transfer size for the rest.
        return number(numeric ? t.octet_length : static_cast<SQLLEN>(t.column_size));
      case SQL_DESC_PRECISION:
      case SQL_COLUMN_PRECISION: return number(static_cast<SQLLEN>(t.column_size));
      case SQL_DESC_OCTET_LENGTH: return number(t.octet_length);
      case SQL_DESC_SCALE:
      case SQL_COLUMN_SCALE: return number(t.decimal_digits);
      case SQL_DESC_DISPLAY_SIZE: return number(t.display_size);
      case SQL_DESC_NULLABLE:
      case SQL_COLUMN_NULLABLE: return number((v.sqltype & 1) ? SQL_NULLABLE : SQL_NO_NULLS);
      // Numeric types report as signed and every other type as unsigned.
      case SQL_DESC_UNSIGNED: return number(numeric ? SQL_FALSE : SQL_TRUE);
      case SQL_DESC_FIXED_PREC_SCALE: return number(SQL_FALSE);
      case SQL_DESC_AUTO_UNIQUE_VALUE: return number(SQL_FALSE);
      case SQL_DESC_CASE_SENSITIVE: return number(character ? SQL_TRUE : SQL_FALSE);
      case SQL_DESC_SEARCHABLE:
        // Long character and binary columns report as searchable only with LIKE; all others are
        // fully searchable.
        return number(t.sql_type == SQL_LONGVARCHAR || t.sql_type == SQL_LONGVARBINARY
                          ? SQL_PRED_CHAR
                          : SQL_PRED_SEARCHABLE);
      case SQL_DESC_UPDATABLE: return number(SQL_ATTR_READWRITE_UNKNOWN);
      // A column counts as named when Firebird described a non-empty alias for it.
      case SQL_DESC_UNNAMED: return number(v.aliasname_length > 0 ? SQL_NAMED : SQL_UNNAMED);
      // The radix is 10 for exact numerics, 2 for approximate ones, and 0 for non-numeric types.
      case SQL_DESC_NUM_PREC_RADIX: return number(exact ? 10 : numeric ? 2 : 0);
      default: s.diag.add("HY091", "Invalid descriptor field identifier"); return SQL_ERROR;
    }
  });
}

// Column 0 (bookmarks) is refused. The column is not checked against a result's count, so binding
// works before a statement is prepared, and rebinding a column overwrites its entry.
SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT c_type,
                             SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (column == 0) {
      s.diag.add("07009", "Invalid descriptor index: bookmarks are not supported");
      return SQL_ERROR;
    }
    if (buffer_length < 0) {
      s.diag.add("HY090", "Invalid string or buffer length");
      return SQL_ERROR;
    }
    if (s.column_bindings.size() <= column) s.column_bindings.resize(column + 1u);
    s.column_bindings[column] = {c_type, target, buffer_length, indicator};
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT c_type,
                             SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (!s.row_ready()) {
      s.diag.add("24000", "Invalid cursor state: no current row");
      return SQL_ERROR;
    }
    if (column < 1 || column > s.out.count()) {
      s.diag.add("07009", "Invalid descriptor index");
      return SQL_ERROR;
    }
    // SQL_ARD_TYPE takes the type of the column's binding, or the default when the column is
    // unbound.
    if (c_type == SQL_ARD_TYPE)
      c_type = column < s.column_bindings.size() ? s.column_bindings[column].c_type : SQL_C_DEFAULT;
    if (c_type == SQL_C_DEFAULT)
      c_type = default_c_type(describe_type(s.out.var(column - 1)).sql_type);
    // The same column and C type continue a piecewise read; a change restarts at offset 0. For
    // example, a 10-byte text read into a 6-byte SQL_C_CHAR buffer gives 5 bytes with indicator 10
    // and 01004, then 5 bytes with indicator 5, then SQL_NO_DATA.
    if (s.getdata_column != column || s.getdata_c_type != c_type) {
      s.getdata_column = column;
      s.getdata_c_type = c_type;
      s.getdata_offset = 0;
      s.getdata_done = false;
    }
    // The value is fetched and converted again on each call, and put_value resumes at the saved
    // offset.
    Value v = s.column_value(column - 1);
    return put_value(v, c_type, target, buffer_length, indicator, &s.getdata_offset,
                     &s.getdata_done, s.diag);
  });
}

}  // extern "C"
