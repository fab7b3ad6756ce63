// Data conversion between Firebird's wire types and ODBC's C types.
//
// A fetched column is first decoded into a Value (text, scaled integer,
// floating point, date/time, boolean or bytes), then converted to the C type
// the application asks for. Character and binary targets can be read in
// pieces: offset says how much of the value earlier calls returned.
#ifndef QUORVANE_PLATFORM_ODBC_CONVERT_H_
#define QUORVANE_PLATFORM_ODBC_CONVERT_H_

#include "platform/odbc/firebird.h"

#include <cstdint>
#include <string>

namespace qodbc {

class Diag;

struct Value {
  enum class Kind { kNull, kText, kInteger, kReal, kDate, kTime, kTimestamp, kBoolean, kBinary };
  Kind kind = Kind::kNull;
  std::string bytes;  // kText, kBinary
  int64_t integer = 0;  // kInteger: the value is integer * 10^scale; kBoolean: 0 or 1
  int scale = 0;        // kInteger: <= 0; kReal: significant digits shown as text
  double real = 0;
  SQL_TIMESTAMP_STRUCT timestamp{};  // kDate, kTime, kTimestamp (fraction in ns)
};

// The ODBC SQL type, column size, decimal digits and display size of a
// described Firebird column or parameter.
struct SqlTypeInfo {
  SQLSMALLINT sql_type;
  SQLULEN column_size;
  SQLSMALLINT decimal_digits;
  SQLLEN display_size;
  SQLLEN octet_length;
  const char* type_name;
};
SqlTypeInfo describe_type(const XSQLVAR& var);

// The C type SQL_C_DEFAULT stands for with a column of this SQL type.
SQLSMALLINT default_c_type(SQLSMALLINT sql_type);

// Decodes the variable's current value; blob contents come from read_blob.
template <class BlobReader>
Value decode(const XSQLVAR& var, BlobReader read_blob);

// The value as text, the way SQL_C_CHAR delivers it.
std::string to_text(const Value& v);

// Stores v into an application buffer of C type c_type (SQL_C_DEFAULT
// resolved by the caller). offset is the number of bytes of a character or
// binary value returned by earlier calls; done tells that a value was returned
// completely. Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (cut, 01004 or
// 01S07), SQL_NO_DATA (nothing left) or SQL_ERROR (diagnostics in diag).
SQLRETURN put_value(const Value& v, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN buffer_length,
                    SQLLEN* indicator, size_t* offset, bool* done, Diag& diag);

// Reads an application's parameter value (C type c_type) as a Value. Returns
// false with diagnostics when the C type is not supported or the data is bad.
bool read_c_value(SQLSMALLINT c_type, const void* data, SQLLEN length, Value* v, Diag& diag);

// ---- implementation of the template ----
Value decode_fixed(const XSQLVAR& var);

template <class BlobReader>
Value decode(const XSQLVAR& var, BlobReader read_blob) {
  if ((var.sqltype & 1) && var.sqlind != nullptr && *var.sqlind < 0) return Value{};
  if ((var.sqltype & ~1) == SQL_BLOB) {
    Value v;
    v.kind = var.sqlsubtype == 1 ? Value::Kind::kText : Value::Kind::kBinary;
    v.bytes = read_blob(*reinterpret_cast<const ISC_QUAD*>(var.sqldata));
    return v;
  }
  return decode_fixed(var);
}

}  // namespace qodbc

#endif  // QUORVANE_PLATFORM_ODBC_CONVERT_H_
