// Firebird's client API and ODBC's headers, included together in a fixed
// order. Both define SQL_DATE, SQL_DOUBLE, SQL_FLOAT, SQL_TIMESTAMP,
// SQL_TYPE_DATE and SQL_TYPE_TIME, with different values: here those names
// keep their ODBC meaning and Firebird's type codes become fb::k* constants.
// Every file of the driver includes this header instead of <ibase.h>,
// <sql.h> or <sqlext.h>, and before any other header that might include them.
#ifndef QUORVANE_ODBC_DRIVER_FIREBIRD_H_
#define QUORVANE_ODBC_DRIVER_FIREBIRD_H_

#if defined(__SQL_H) || defined(__SQLEXT_H)
#error "odbc_driver/firebird.h must come before the ODBC headers"
#endif

#include <ibase.h>

namespace fb {
constexpr int kFloat = SQL_FLOAT;
constexpr int kDouble = SQL_DOUBLE;
constexpr int kTimestamp = SQL_TIMESTAMP;
constexpr int kTypeDate = SQL_TYPE_DATE;
constexpr int kTypeTime = SQL_TYPE_TIME;
}  // namespace fb

#undef SQL_DATE
#undef SQL_DOUBLE
#undef SQL_FLOAT
#undef SQL_TIMESTAMP
#undef SQL_TYPE_DATE
#undef SQL_TYPE_TIME

#include <sql.h>
#include <sqlext.h>

#endif  // QUORVANE_ODBC_DRIVER_FIREBIRD_H_
