// The one trimming helper of the driver's text readers.
#ifndef QUORVANE_ODBC_DRIVER_TRIM_H_
#define QUORVANE_ODBC_DRIVER_TRIM_H_

#include <string>

namespace qodbc {

// text without the characters of `blanks` at either end.
inline std::string trim(const std::string& text, const char* blanks) {
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_TRIM_H_
