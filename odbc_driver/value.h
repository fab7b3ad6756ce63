// A value on its way between Firebird and an application: what a fetched
// column decodes to before it is stored in a C buffer, and what a bound
// parameter is read as before it goes to Firebird as text.
#ifndef QUORVANE_ODBC_DRIVER_VALUE_H_
#define QUORVANE_ODBC_DRIVER_VALUE_H_

#include <cstdint>
#include <string>

#include "odbc_driver/firebird.h"

namespace qodbc {

struct Value {
  enum class Kind { kNull, kText, kInteger, kReal, kDate, kTime, kTimestamp, kBoolean, kBinary };
  Kind kind = Kind::kNull;
  std::string bytes;    // kText, kBinary
  int64_t integer = 0;  // kInteger: the value is integer * 10^scale; kBoolean: 0 or 1
  int scale = 0;        // kInteger: <= 0; kReal: significant digits shown as text
  double real = 0;
  SQL_TIMESTAMP_STRUCT timestamp{};  // kDate, kTime, kTimestamp (fraction in ns)
};

// The value as text, the way SQL_C_CHAR delivers it (binary as hex digits,
// NULL as the empty text).
std::string to_text(const Value& v);

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_VALUE_H_
