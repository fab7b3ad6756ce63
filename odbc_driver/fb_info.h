// Firebird's information answers (isc_dsql_sql_info, isc_database_info),
// read without trusting a single length in them.
//
// An answer is a sequence of items, each a code byte, a two-byte
// little-endian length and that many bytes, ended by isc_info_end. A buffer
// too small for the answer holds isc_info_truncated where the next item would
// start. Every function here returns false for a truncated answer and for any
// length that reaches past the buffer, and reads nothing beyond size bytes.
#ifndef QUORVANE_ODBC_DRIVER_FB_INFO_H_
#define QUORVANE_ODBC_DRIVER_FB_INFO_H_

#include <cstddef>
#include <string>

#include "odbc_driver/firebird.h"

namespace qodbc {

// The isc_info_sql_stmt_type answer: the statement's isc_info_sql_stmt_* type.
bool parse_statement_type(const char* buf, size_t size, int* type);

// The isc_info_sql_records answer: rows inserted, updated and deleted, added
// up (rows only selected do not count).
bool parse_affected_rows(const char* buf, size_t size, SQLLEN* count);

// The isc_info_firebird_version answer: the first of its texts, the
// server's version string, e.g. "LI-V3.0.11.33637 Firebird 3.0".
bool parse_server_version(const char* buf, size_t size, std::string* version);

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_FB_INFO_H_
