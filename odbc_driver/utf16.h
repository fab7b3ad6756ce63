// UTF-16 for the wide-character C type SQL_C_WCHAR, in native byte order as
// SQLWCHAR holds it.
#ifndef QUORVANE_ODBC_DRIVER_UTF16_H_
#define QUORVANE_ODBC_DRIVER_UTF16_H_

#include <cstddef>
#include <string>

#include "odbc_driver/firebird.h"

namespace qodbc {

// Text bytes as UTF-16 code units (returned as their bytes): read as UTF-8
// when they are valid UTF-8, else one character per byte (ISO 8859-1), since
// character set NONE says nothing about them.
std::string to_utf16(const std::string& bytes);

// count UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string from_utf16(const SQLWCHAR* units, size_t count);

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_UTF16_H_
