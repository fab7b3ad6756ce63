// Numbers, dates and times read from text; see text_parse.h.
#include "odbc_driver/text_parse.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "odbc_driver/trim.h"

namespace qodbc {

namespace {

// What may surround a number or date in a character column.
constexpr char kBlanks[] = " \t\r\n";

}  // namespace

// The integer reading comes first so exact values stay exact. "42" is exact. "4.2" stops strtoll
// at the dot and is read as a double. "99999999999999999999" overflows strtoll (ERANGE) and
// becomes an inexact double.
bool parse_number(const std::string& text, ParsedNumber* number) {
  std::string t = trim(text, kBlanks);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long ll = strtoll(t.c_str(), &end, 10);
  // end at the terminating zero means the whole trimmed text was consumed.
  if (*end == '\0' && errno == 0) {
    number->exact = true;
    number->integer = ll;
    number->real = static_cast<double>(ll);
    return true;
  }
  errno = 0;
  double dv = strtod(t.c_str(), &end);
  // Text left over, a result out of double's range, or NaN makes the text not a number.
  if (*end != '\0' || errno == ERANGE || std::isnan(dv)) return false;
  number->exact = false;
  number->real = dv;
  return true;
}

bool parse_timestamp(const std::string& text, Value::Kind want, SQL_TIMESTAMP_STRUCT* ts) {
  std::string t = trim(text, kBlanks);
  *ts = SQL_TIMESTAMP_STRUCT{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  unsigned frac = 0;
  char fracbuf[16] = "";
  // A time is h:m:s alone; any other kind is y-m-d, optionally followed by a space or 'T' and
  // h:m:s.
  if (want == Value::Kind::kTime) {
    if (sscanf(t.c_str(), "%d:%d:%d%n", &h, &mi, &s, &n) < 3) return false;
  } else {
    if (sscanf(t.c_str(), "%d-%d-%d%n", &y, &mo, &d, &n) < 3) return false;
    const char* rest = t.c_str() + n;
    if (*rest == ' ' || *rest == 'T') {
      int m = 0;
      if (sscanf(rest + 1, "%d:%d:%d%n", &h, &mi, &s, &m) < 3) return false;
      n += 1 + m;
    }
  }
  const char* rest = t.c_str() + n;
  if (*rest == '.') {
    // Up to nine digits, padded on the right to nanoseconds: ".5" becomes 500000000. A tenth digit
    // stays in rest and is rejected below.
    if (sscanf(rest + 1, "%9[0-9]", fracbuf) == 1) {
      std::string f(fracbuf);
      f.resize(9, '0');
      frac = static_cast<unsigned>(strtoul(f.c_str(), nullptr, 10));
      rest += 1 + strlen(fracbuf);
    }
  }
  if (*rest != '\0') return false;
  // Month and day are checked only when a date was read; for a time they stay 0.
  if (want != Value::Kind::kTime && (mo < 1 || mo > 12 || d < 1 || d > 31)) return false;
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return false;
  ts->year = static_cast<SQLSMALLINT>(y);
  ts->month = static_cast<SQLUSMALLINT>(mo);
  ts->day = static_cast<SQLUSMALLINT>(d);
  ts->hour = static_cast<SQLUSMALLINT>(h);
  ts->minute = static_cast<SQLUSMALLINT>(mi);
  ts->second = static_cast<SQLUSMALLINT>(s);
  ts->fraction = frac;
  return true;
}

}  // namespace qodbc
