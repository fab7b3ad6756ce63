// Texts read as numbers, dates and times: a character column fetched into a
// numeric or date/time C type. Blanks, tabs and line ends around the text
// are ignored; anything else that is not part of the value makes it invalid.
#ifndef QUORVANE_ODBC_DRIVER_TEXT_PARSE_H_
#define QUORVANE_ODBC_DRIVER_TEXT_PARSE_H_

#include <cstdint>
#include <string>

#include "odbc_driver/value.h"

namespace qodbc {

// A number: exact when the text is an integer that fits 64 bits, else read
// as a double (fraction, exponent or too many digits).
struct ParsedNumber {
  bool exact = false;
  int64_t integer = 0;  // exact only
  double real = 0;      // always, rounded when exact does not fit a double
};
bool parse_number(const std::string& text, ParsedNumber* number);

// "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss[.fraction]" (or 'T' between) for a date
// or timestamp, "hh:mm:ss[.fraction]" for a time (want kTime). The fraction
// (up to nine digits) is stored in nanoseconds.
bool parse_timestamp(const std::string& text, Value::Kind want, SQL_TIMESTAMP_STRUCT* ts);

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_TEXT_PARSE_H_
