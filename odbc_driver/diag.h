// Diagnostic records of one ODBC handle, and the helpers that copy texts into
// application buffers the way ODBC defines it (cut to the buffer, zero
// terminated, SQLSTATE 01004 when cut).
//
// Every entry point except the diagnostic functions clears the records of its
// handle first; the records then describe the last call only.
#ifndef QUORVANE_ODBC_DRIVER_DIAG_H_
#define QUORVANE_ODBC_DRIVER_DIAG_H_

#include <string>
#include <vector>

#include "odbc_driver/firebird.h"

namespace qodbc {

struct DiagRecord {
  std::string sqlstate;  // five characters
  SQLINTEGER native = 0;
  std::string message;
};

class Diag {
 public:
  void clear() { records_.clear(); }
  // Adds a record raised by the driver itself (the message gets the
  // driver's prefix).
  void add(const char* sqlstate, const std::string& message, SQLINTEGER native = 0);
  // Adds the error of a failed Firebird call: its SQLSTATE, its first error
  // code as the native code and every line of its text.
  void add_firebird(const ISC_STATUS* status);

  const std::vector<DiagRecord>& records() const { return records_; }
  SQLRETURN last_return = SQL_SUCCESS;  // SQL_DIAG_RETURNCODE

 private:
  std::vector<DiagRecord> records_;
};

// Whether the status vector of a Firebird call reports an error.
inline bool failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// Copies text into a character buffer of buffer_length bytes (terminator
// included). Stores the full length in *out_length when given. Returns true
// when the whole text fitted; a cut text adds 01004 to diag when given.
bool put_string(const std::string& text, SQLCHAR* buffer, SQLLEN buffer_length,
                SQLSMALLINT* out_length, Diag* diag);
bool put_string(const std::string& text, SQLCHAR* buffer, SQLLEN buffer_length,
                SQLINTEGER* out_length, Diag* diag);

// An input text given with the ODBC length convention (SQL_NTS or a length).
std::string in_string(const SQLCHAR* text, SQLLEN length);

// The SQLRETURN that diag's records call for: SQL_SUCCESS_WITH_INFO when there
// are only warnings (class 01), else SQL_SUCCESS.
SQLRETURN success_or_info(const Diag& diag);

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_DIAG_H_
