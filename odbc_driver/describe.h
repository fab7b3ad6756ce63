// How a Firebird column or parameter marker looks to ODBC: its SQL type,
// sizes and type name, and the C type an application gets by default.
#ifndef QUORVANE_ODBC_DRIVER_DESCRIBE_H_
#define QUORVANE_ODBC_DRIVER_DESCRIBE_H_

#include <algorithm>
#include <cstddef>
#include <string>

#include "odbc_driver/firebird.h"

namespace qodbc {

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

// A name Firebird put into one of XSQLVAR's fixed fields (sqlname, relname,
// ownname, aliasname) with its length: never more than the field holds.
template <size_t N>
std::string described_name(const ISC_SCHAR (&field)[N], ISC_SHORT length) {
  size_t n = length > 0 ? std::min(static_cast<size_t>(length), N) : 0;
  return std::string(field, n);
}

// The C type SQL_C_DEFAULT stands for with a column of this SQL type.
SQLSMALLINT default_c_type(SQLSMALLINT sql_type);

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_DESCRIBE_H_
