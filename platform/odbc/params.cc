// Parameter markers: SQLBindParameter, SQLNumParams, SQLDescribeParam, and
// the conversion of bound values at execution. Every value goes to Firebird
// as text (or NULL), which Firebird converts to the marker's type itself.
#include "platform/odbc/driver.h"

namespace qodbc {

// Rebuilds the input XSQLDA from the application's bindings before each execution. Each marker
// becomes a nullable SQL_TEXT variable that points into param_values, with its param_nulls entry
// as the indicator. Stops at the first unbound, deferred or unconvertible parameter with a
// diagnostic and SQL_ERROR.
SQLRETURN Stmt::bind_parameters() {
  const int n = in.count();
  // assign empties and resizes both vectors; these strings are the storage that sqldata points at,
  // so they must stay untouched until the execute call has read them.
  param_values.assign(static_cast<size_t>(n), std::string());
  param_nulls.assign(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    size_t number = static_cast<size_t>(i) + 1;
    // Bindings are 1-based with index 0 unused, so marker i maps to param_bindings[i + 1].
    // Example: with two markers and only parameter 1 bound, the size is 2, so number 2 fails here
    // with 07002.
    if (number >= param_bindings.size() || !param_bindings[number].bound) {
      diag.add("07002",
               "COUNT field incorrect: parameter " + std::to_string(number) + " is not bound");
      return SQL_ERROR;
    }
    const ParamBinding& b = param_bindings[number];
    XSQLVAR& var = in.var(i);
    // The marker's real type, with the nullable bit masked off, comes from the describe done at
    // prepare time, because in.var(i) is overwritten as text just below.
    const int described = described_params[static_cast<size_t>(i)].sqltype & ~1;
    SQLSMALLINT c_type = b.c_type == SQL_C_DEFAULT ? default_c_type(b.sql_type) : b.c_type;
    const bool character = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR;
    // Without an indicator, character data is taken as zero-terminated and any other C type as
    // buffer_length bytes.
    SQLLEN length = b.indicator != nullptr ? *b.indicator : (character ? SQL_NTS : b.buffer_length);
    // Setting the low bit marks the variable nullable, so Firebird reads sqlind.
    var.sqltype = SQL_TEXT | 1;
    var.sqlsubtype = 0;
    var.sqlscale = 0;
    var.sqlind = &param_nulls[static_cast<size_t>(i)];
    // A null value pointer is treated like SQL_NULL_DATA: the indicator is -1 and the text stays
    // empty.
    if (length == SQL_NULL_DATA || b.value == nullptr) {
      param_nulls[static_cast<size_t>(i)] = -1;
      var.sqllen = 0;
      var.sqldata = &param_values[static_cast<size_t>(i)][0];
      continue;
    }
    // Lengths built with SQL_LEN_DATA_AT_EXEC lie at or below the offset, so this test catches
    // both forms of deferred data.
    if (length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
      diag.add("HYC00", "Optional feature not implemented: data at execution");
      return SQL_ERROR;
    }
    std::string& text = param_values[static_cast<size_t>(i)];
    if (!parameter_text(c_type, b.value, length, described, &text, diag)) return SQL_ERROR;
    // sqllen is an ISC_SHORT, so 32767 is the longest text it can describe; longer values are
    // refused rather than cut.
    if (text.size() > 32767) {
      diag.add("22001", "String data, right truncated: parameter " + std::to_string(number) +
                            " is longer than 32767 bytes");
      return SQL_ERROR;
    }
    var.sqllen = static_cast<ISC_SHORT>(text.size());
    var.sqldata = &text[0];
  }
  return SQL_SUCCESS;
}

}  // namespace qodbc

using namespace qodbc;

extern "C" {

// Only records the binding. The buffers are read later by bind_parameters at each execution, so
// they must stay valid until then. The column size and decimal digits arguments are ignored, and
// binding the same number again replaces the old entry.
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT io_type,
                                   SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN, SQLSMALLINT,
                                   SQLPOINTER value, SQLLEN buffer_length, SQLLEN* indicator) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (number < 1) {
      s.diag.add("07009", "Invalid descriptor index");
      return SQL_ERROR;
    }
    if (io_type != SQL_PARAM_INPUT) {
      s.diag.add("HYC00", "Optional feature not implemented: output parameters");
      return SQL_ERROR;
    }
    // Grows the table so that index number exists; any gaps stay unbound and make the next
    // execution fail with 07002.
    if (s.param_bindings.size() <= number) s.param_bindings.resize(number + 1u);
    s.param_bindings[number] = {true, c_type, sql_type, value, buffer_length, indicator};
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT handle, SQLSMALLINT* count) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (!s.require_prepared()) return SQL_ERROR;
    if (count != nullptr) *count = static_cast<SQLSMALLINT>(s.in.count());
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT* data_type,
                                   SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (!s.require_prepared()) return SQL_ERROR;
    if (number < 1 || number > s.in.count()) {
      s.diag.add("07009", "Invalid descriptor index");
      return SQL_ERROR;
    }
    // Reads described_params rather than in, because the variables in in are rewritten to text at
    // every execution. Nullability is always reported as SQL_NULLABLE.
    const XSQLVAR& v = s.described_params[number - 1u];
    SqlTypeInfo t = describe_type(v);
    if (data_type != nullptr) *data_type = t.sql_type;
    if (size != nullptr) *size = t.column_size;
    if (digits != nullptr) *digits = t.decimal_digits;
    if (nullable != nullptr) *nullable = SQL_NULLABLE;
    return SQL_SUCCESS;
  });
}

}  // extern "C"
