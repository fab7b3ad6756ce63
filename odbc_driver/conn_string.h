// ODBC connection strings: "KEY=value;KEY={value with ; and }} inside};".
// Keys are matched without regard to case; a later duplicate does not
// override an earlier one, as ODBC prescribes.
#ifndef QUORVANE_ODBC_DRIVER_CONN_STRING_H_
#define QUORVANE_ODBC_DRIVER_CONN_STRING_H_

#include <map>
#include <string>

namespace qodbc {

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Attributes = std::map<std::string, std::string, CaseInsensitiveLess>;

// Parses text into attrs (keeping attributes already there). Returns false
// when a braced value is not closed; attrs then holds what came before it.
bool parse_connection_string(const std::string& text, Attributes* attrs);

// A value as it must appear in a connection string: braced when it contains
// characters that would otherwise end or change it, or a tab at an end that
// parse_connection_string would trim.
std::string quote_value(const std::string& value);

// Overwrites a string's characters before it is released (for passwords).
void wipe(std::string& s);

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_CONN_STRING_H_
