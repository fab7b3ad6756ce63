// Storing a Value into an application's buffer of a C type (SQLGetData and
// bound columns).
#ifndef QUORVANE_ODBC_DRIVER_PUT_VALUE_H_
#define QUORVANE_ODBC_DRIVER_PUT_VALUE_H_

#include <cstddef>

#include "odbc_driver/diag.h"
#include "odbc_driver/firebird.h"
#include "odbc_driver/value.h"

namespace qodbc {

// Stores v into an application buffer of C type c_type (SQL_C_DEFAULT
// resolved by the caller) of buffer_length bytes. Character and binary
// targets can be read in pieces: offset is the number of bytes of the value,
// in this C type's form, returned by earlier calls; done tells that a value
// was returned completely. Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (cut, 01004 or
// 01S07), SQL_NO_DATA (nothing left) or SQL_ERROR (diagnostics in diag).
SQLRETURN put_value(const Value& v, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN buffer_length,
                    SQLLEN* indicator, size_t* offset, bool* done, Diag& diag);

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_PUT_VALUE_H_
