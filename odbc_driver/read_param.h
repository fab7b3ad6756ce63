// Parameters on their way to Firebird: an application's bound value, of a C
// type, read as a Value and written as the text Firebird receives for the
// marker (Firebird converts text to the marker's type itself).
#ifndef QUORVANE_ODBC_DRIVER_READ_PARAM_H_
#define QUORVANE_ODBC_DRIVER_READ_PARAM_H_

#include <string>

#include "odbc_driver/diag.h"
#include "odbc_driver/firebird.h"
#include "odbc_driver/value.h"

namespace qodbc {

// Reads an application's parameter value of C type c_type at data: length
// bytes for character and binary types (SQL_NTS: up to a terminating zero
// character), the type's own size otherwise. Returns false with diagnostics
// when the C type is not supported or the value cannot be taken.
bool read_c_value(SQLSMALLINT c_type, const void* data, SQLLEN length, Value* v, Diag& diag);

// The text Firebird receives for such a value, for a marker Firebird
// described as type `described` (sqltype without its NULL bit): numbers for
// a BOOLEAN become TRUE or FALSE, binary data passes as its bytes, the rest
// as to_text gives it. Returns false with diagnostics as read_c_value does,
// or with HY090 for a negative length other than SQL_NTS.
bool parameter_text(SQLSMALLINT c_type, const void* data, SQLLEN length, int described,
                    std::string* text, Diag& diag);

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_READ_PARAM_H_
