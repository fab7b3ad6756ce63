// Conversions between Firebird values and ODBC C types; see convert.h.
#include "platform/odbc/convert.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/odbc/diag.h"

namespace qodbc {

namespace {

// Sub-type 2 is named DECIMAL; any other sub-type of a scaled integer is named NUMERIC.
const char* numeric_name(const XSQLVAR& var) { return var.sqlsubtype == 2 ? "DECIMAL" : "NUMERIC"; }

// Type info of a scaled integer column. The precision is the digit count describe_type passes for
// the storage size, the decimal digits are the negated Firebird scale, and both length entries add
// 2. Example: an INTEGER-based column of scale -2 gives 9 digits, 2 of them after the point, and
// width 11.
SqlTypeInfo scaled(const XSQLVAR& var, SQLULEN precision) {
  SQLSMALLINT sql_type = var.sqlsubtype == 2 ? SQL_DECIMAL : SQL_NUMERIC;
  SQLLEN display = static_cast<SQLLEN>(precision) + 2;  // sign and point
  return {sql_type, precision, static_cast<SQLSMALLINT>(-var.sqlscale), display, display, numeric_name(var)};
}

// Computes 10^n by repeated multiplication; any n of zero or below gives 1, so an unscaled value
// is divided by 1.
int64_t power10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Strips spaces, tabs, CR and LF at both ends; a text made only of these becomes empty, and the
// parsers reject it.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A number read from text: an exact integer when it has no fraction or
// exponent, else a double.
bool parse_number(const std::string& text, bool* is_integer, int64_t* i, double* d) {
  std::string t = trim(text);
  if (t.empty()) return false;
  // errno is cleared first because strtoll sets it only on overflow; a stale value left here would
  // reject a good integer.
  errno = 0;
  char* end = nullptr;
  long long ll = strtoll(t.c_str(), &end, 10);
  // The result is exact only when strtoll consumed the whole text without overflow. "42" is exact;
  // "1.5" stops at the point and "99999999999999999999" overflows, and both go on to strtod.
  if (*end == '\0' && errno == 0) {
    *is_integer = true;
    *i = ll;
    *d = static_cast<double>(ll);
    return true;
  }
  // errno is cleared again because strtoll may have left ERANGE behind from an overflowing integer
  // text.
  errno = 0;
  double dv = strtod(t.c_str(), &end);
  // Leftover characters, an ERANGE result or a NaN make the text invalid.
  if (*end != '\0' || errno == ERANGE || std::isnan(dv)) return false;
  *is_integer = false;
  *d = dv;
  return true;
}

// Uses sscanf with %n to learn how many characters each part consumed, so each check continues
// right after it. The struct is zeroed first, so a time leaves the date fields at 0 and a plain
// date leaves the time fields at 0.
bool parse_timestamp(const std::string& text, Value::Kind want, SQL_TIMESTAMP_STRUCT* ts) {
  std::string t = trim(text);
  *ts = SQL_TIMESTAMP_STRUCT{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  unsigned frac = 0;
  char fracbuf[16] = "";
  if (want == Value::Kind::kTime) {
    // sscanf's count leaves out %n, so a result below 3 means hours, minutes or seconds are
    // missing.
    if (sscanf(t.c_str(), "%d:%d:%d%n", &h, &mi, &s, &n) < 3) return false;
  } else {
    if (sscanf(t.c_str(), "%d-%d-%d%n", &y, &mo, &d, &n) < 3) return false;
    const char* rest = t.c_str() + n;
    // After the date, a space or 'T' must be followed by a full time; any other character is left
    // for the end check below.
    if (*rest == ' ' || *rest == 'T') {
      int m = 0;
      if (sscanf(rest + 1, "%d:%d:%d%n", &h, &mi, &s, &m) < 3) return false;
      // The 1 counts the separator itself, so n stays an offset into t.
      n += 1 + m;
    }
  }
  const char* rest = t.c_str() + n;
  if (*rest == '.') {
    // At most nine digits are taken. A point with no digits leaves rest on the '.', and a tenth
    // digit is left over, so both fail the end check.
    if (sscanf(rest + 1, "%9[0-9]", fracbuf) == 1) {
      std::string f(fracbuf);
      // Padding on the right to nine digits turns the fraction into nanoseconds: ".5" becomes
      // 500000000 and ".0012" becomes 1200000.
      f.resize(9, '0');
      frac = static_cast<unsigned>(strtoul(f.c_str(), nullptr, 10));
      rest += 1 + strlen(fracbuf);
    }
  }
  // Any character left after the recognized parts rejects the text.
  if (*rest != '\0') return false;
  // Only ranges are checked: months 1 to 12, days 1 to 31 for every month, hours 0 to 23, and
  // minutes and seconds 0 to 59; the year is stored as given.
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

// Text as UTF-16 (native byte order, as SQLWCHAR holds it): the bytes are
// read as UTF-8 when they are valid UTF-8, else one character per byte
// (ISO 8859-1), since character set NONE says nothing about them.
std::string to_utf16(const std::string& bytes) {
  // Decodes whole UTF-8 sequences; one bad or cut-off sequence switches the entire text to the
  // one-byte-per-character reading below.
  std::u16string out;
  bool valid = true;
  for (size_t i = 0; i < bytes.size() && valid;) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    int extra = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= bytes.size()) {
      valid = false;
      break;
    }
    // The lead byte keeps 5, 4 or 3 payload bits for sequences of 2, 3 or 4 bytes.
    char32_t cp = extra == 0 ? c : c & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
      if ((cc >> 6) != 2) valid = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // minimum[extra] is the lowest code point each length may encode, so overlong forms are
    // rejected.
    static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (!valid || cp < minimum[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      valid = false;
      break;
    }
    if (cp >= 0x10000) {
      // A code point above U+FFFF becomes a surrogate pair; U+10000 gives D800 DC00.
      out += static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += 1 + static_cast<size_t>(extra);
  }
  if (!valid) {
    out.clear();
    // Each byte maps to the UTF-16 unit of equal value.
    for (unsigned char c : bytes) out += static_cast<char16_t>(c);
  }
  return std::string(reinterpret_cast<const char*>(out.data()), out.size() * sizeof(char16_t));
}

// UTF-16 code units to UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string from_utf16(const SQLWCHAR* units, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    char32_t cp = units[i];
    // A high surrogate joins a following low one; a surrogate that stands alone is replaced.
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < count && units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (units[i + 1] - 0xdc00);
      ++i;
    } else if (cp >= 0xd800 && cp <= 0xdfff) {
      cp = 0xfffd;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      // Code points from U+10000 up take four bytes: U+1F600 becomes F0 9F 98 80.
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

// Puts the bytes of a character or binary value, continuing at *offset.
// unit is the size of one character (1, or 2 for UTF-16); character data
// gets a terminating zero character, binary data (terminate false) none.
SQLRETURN put_bytes(const std::string& s, bool terminate, SQLPOINTER target, SQLLEN buffer_length,
                    SQLLEN* indicator, size_t* offset, bool* done, Diag& diag, size_t unit = 1) {
  // Once the whole value has been delivered, later calls for the same value return SQL_NO_DATA.
  if (*done) return SQL_NO_DATA;
  if (buffer_length < 0) {
    diag.add("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  // The indicator reports what is still left from *offset, not the full length, so each piece
  // reports the bytes not yet delivered.
  size_t remaining = s.size() - *offset;
  if (indicator != nullptr) *indicator = static_cast<SQLLEN>(remaining);
  size_t room = static_cast<size_t>(buffer_length);
  // One unit is held back for the zero terminator; a buffer smaller than one unit gets no
  // terminator at all.
  bool room_for_terminator = terminate && room >= unit;
  if (terminate) room = room >= unit ? room - unit : 0;
  // Example: UTF-16 (unit 2) with 10 bytes left and buffer_length 7. One unit goes to the
  // terminator, leaving 5, which rounds down to 4. Two characters and a zero character are
  // written, 01004 is reported, and 6 bytes remain for the next call.
  room -= room % unit;  // whole characters only
  // A null target only reports the length: nothing is copied, and a non-empty remainder reports
  // truncation and stays undelivered.
  if (target == nullptr) room = 0;
  // An empty remainder copies nothing, still gets its terminator and is delivered with
  // SQL_SUCCESS.
  size_t n = remaining < room ? remaining : room;
  if (target != nullptr) {
    memcpy(target, s.data() + *offset, n);
    if (room_for_terminator) memset(static_cast<char*>(target) + n, 0, unit);
  }
  *offset += n;
  // On truncation *done stays false, so a later call continues at the advanced *offset.
  if (n < remaining) {
    diag.add("01004", "String data, right truncated");
    return SQL_SUCCESS_WITH_INFO;
  }
  *done = true;
  return SQL_SUCCESS;
}

// The value as an exact integer; *fraction_lost tells that digits after the
// decimal point were dropped.
bool to_integer(const Value& v, int64_t* out, bool* fraction_lost, Diag& diag) {
  *fraction_lost = false;
  double d = 0;
  switch (v.kind) {
    case Value::Kind::kInteger:
    case Value::Kind::kBoolean: {
      // Scaled integers are divided by 10^-scale, truncating toward zero: 1234 at scale -2 gives
      // 12 with fraction_lost set, and -1234 gives -12. Booleans have scale 0 and are divided by
      // 1.
      int64_t p = power10(-v.scale);
      *out = v.integer / p;
      *fraction_lost = v.integer % p != 0;
      return true;
    }
    case Value::Kind::kReal:
      d = v.real;
      break;
    case Value::Kind::kText: {
      bool is_integer = false;
      int64_t i = 0;
      if (!parse_number(v.bytes, &is_integer, &i, &d)) {
        diag.add("22018", "Invalid character value for conversion");
        return false;
      }
      // An integer text is taken as it is; any other number goes on as its double below.
      if (is_integer) {
        *out = i;
        return true;
      }
      break;
    }
    default:
      diag.add("07006", "Restricted data type attribute violation");
      return false;
  }
  // The bounds ±2^63 are exact in a double and are excluded; a NaN fails both comparisons and is
  // rejected too.
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) {
    diag.add("22003", "Numeric value out of range");
    return false;
  }
  *out = static_cast<int64_t>(d);
  *fraction_lost = static_cast<double>(*out) != d;
  // The cast truncates toward zero, and fraction_lost is set when that changed the value; for
  // example, 2.7 gives 2.
  return true;
}

bool to_real(const Value& v, double* out, Diag& diag) {
  switch (v.kind) {
    // A scaled integer becomes a double quotient: 1234 at scale -2 gives 12.34, rounded to the
    // nearest double.
    case Value::Kind::kInteger:
    case Value::Kind::kBoolean:
      *out = static_cast<double>(v.integer) / static_cast<double>(power10(-v.scale));
      return true;
    case Value::Kind::kReal:
      *out = v.real;
      return true;
    case Value::Kind::kText: {
      bool is_integer = false;
      int64_t i = 0;
      // parse_number writes the double into *out for exact and inexact text alike, so is_integer
      // and i are not needed here.
      if (parse_number(v.bytes, &is_integer, &i, out)) return true;
      diag.add("22018", "Invalid character value for conversion");
      return false;
    }
    default:
      diag.add("07006", "Restricted data type attribute violation");
      return false;
  }
}

// Date and time kinds are copied as stored, with two refusals: a date cannot become a time, and a
// time cannot become a date or a timestamp. A timestamp may become either, and the caller drops
// the fields it does not need. Text is parsed in the form that want asks for.
bool to_timestamp(const Value& v, Value::Kind want, SQL_TIMESTAMP_STRUCT* ts, Diag& diag) {
  switch (v.kind) {
    case Value::Kind::kDate:
    case Value::Kind::kTimestamp:
    case Value::Kind::kTime:
      if ((want == Value::Kind::kTime && v.kind == Value::Kind::kDate) ||
          (want != Value::Kind::kTime && v.kind == Value::Kind::kTime)) {
        diag.add("07006", "Restricted data type attribute violation");
        return false;
      }
      *ts = v.timestamp;
      return true;
    case Value::Kind::kText:
      if (parse_timestamp(v.bytes, want, ts)) return true;
      diag.add("22018", "Invalid character value for conversion");
      return false;
    default:
      diag.add("07006", "Restricted data type attribute violation");
      return false;
  }
}

template <class T>
SQLRETURN put_integer(const Value& v, SQLPOINTER target, SQLLEN* indicator, Diag& diag) {
  int64_t i = 0;
  bool fraction_lost = false;
  if (!to_integer(v, &i, &fraction_lost, diag)) return SQL_ERROR;
  // The minimum is compared as int64 and the maximum as uint64, so SQLUBIGINT's maximum, which no
  // int64 holds, still compares correctly; the i > 0 test keeps negatives out of the unsigned
  // cast. Example: T = SQLSMALLINT with i = 40000 fails with 22003, and any negative value fails
  // for an unsigned T.
  if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
    diag.add("22003", "Numeric value out of range");
    return SQL_ERROR;
  }
  if (target != nullptr) {
    T t = static_cast<T>(i);
    memcpy(target, &t, sizeof t);
  }
  if (indicator != nullptr) *indicator = sizeof(T);
  // The value is already stored when fractional truncation is reported, so 01S07 comes with
  // SQL_SUCCESS_WITH_INFO, not SQL_ERROR.
  if (fraction_lost) {
    diag.add("01S07", "Fractional truncation");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

}  // namespace

SqlTypeInfo describe_type(const XSQLVAR& var) {
  SQLULEN len = static_cast<SQLULEN>(var.sqllen);
  // Masking bit 0 away treats a column like its non-null type, since Firebird sets that bit for
  // columns that allow NULL.
  switch (var.sqltype & ~1) {
    case SQL_TEXT:
      return {SQL_CHAR, len, 0, static_cast<SQLLEN>(len), static_cast<SQLLEN>(len), "CHAR"};
    case SQL_VARYING:
      return {SQL_VARCHAR, len, 0, static_cast<SQLLEN>(len), static_cast<SQLLEN>(len), "VARCHAR"};
    case SQL_SHORT:
      // A negative scale makes the integer a NUMERIC or DECIMAL; the precisions used for 16, 32
      // and 64 bits are 4, 9 and 18.
      if (var.sqlscale < 0) return scaled(var, 4);
      // 5 digits plus a sign give the width 6; 2 is the byte size of the C value.
      return {SQL_SMALLINT, 5, 0, 6, 2, "SMALLINT"};
    case SQL_LONG:
      if (var.sqlscale < 0) return scaled(var, 9);
      return {SQL_INTEGER, 10, 0, 11, 4, "INTEGER"};
    case SQL_INT64:
      if (var.sqlscale < 0) return scaled(var, 18);
      return {SQL_BIGINT, 19, 0, 20, 8, "BIGINT"};
    case fb::kFloat:
      return {SQL_REAL, 7, 0, 14, 4, "FLOAT"};
    case fb::kDouble:
    case SQL_D_FLOAT:
      return {SQL_DOUBLE, 15, 0, 24, 8, "DOUBLE PRECISION"};
    case fb::kTimestamp:
      // TIMESTAMP reports 4 fraction digits, the ten-thousandths that decode_fixed and to_text
      // carry.
      return {SQL_TYPE_TIMESTAMP, 24, 4, 24, sizeof(SQL_TIMESTAMP_STRUCT), "TIMESTAMP"};
    case fb::kTypeDate:
      return {SQL_TYPE_DATE, 10, 0, 10, sizeof(SQL_DATE_STRUCT), "DATE"};
    case fb::kTypeTime:
      return {SQL_TYPE_TIME, 13, 4, 13, sizeof(SQL_TIME_STRUCT), "TIME"};
    case SQL_BLOB:
      // Sub-type 1 is a text BLOB; both BLOB kinds report 2147483647 as their lengths.
      if (var.sqlsubtype == 1) return {SQL_LONGVARCHAR, 2147483647, 0, 2147483647, 2147483647, "BLOB SUB_TYPE TEXT"};
      return {SQL_LONGVARBINARY, 2147483647, 0, 2147483647, 2147483647, "BLOB"};
    case SQL_BOOLEAN:
      return {SQL_BIT, 1, 0, 1, 1, "BOOLEAN"};
    default:
      // Any other type, arrays among them, is reported as binary, with a display size of twice
      // sqllen because to_text shows each byte as two hex digits.
      return {SQL_LONGVARBINARY, len, 0, static_cast<SQLLEN>(len) * 2, static_cast<SQLLEN>(len), "ARRAY"};
  }
}

// NUMERIC and DECIMAL fall through to SQL_C_CHAR, so their digits reach the application exactly
// rather than through a double.
SQLSMALLINT default_c_type(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    default: return SQL_C_CHAR;  // character data, NUMERIC and DECIMAL
  }
}

// Reads var.sqldata by the column type, with the null flag bit masked away. No case yields kNull,
// because the null indicator is not looked at here.
Value decode_fixed(const XSQLVAR& var) {
  Value v;
  const char* data = var.sqldata;
  switch (var.sqltype & ~1) {
    case SQL_TEXT:
      v.kind = Value::Kind::kText;
      // CHAR data keeps its full declared length, padding included.
      v.bytes.assign(data, static_cast<size_t>(var.sqllen));
      break;
    case SQL_VARYING: {
      ISC_USHORT n;
      // VARYING data starts with a two-byte length, which memcpy reads without relying on the
      // buffer's alignment; the text follows it.
      memcpy(&n, data, sizeof n);
      v.kind = Value::Kind::kText;
      v.bytes.assign(data + 2, n);
      break;
    }
    case SQL_SHORT: {
      ISC_SHORT n;
      memcpy(&n, data, sizeof n);
      v.kind = Value::Kind::kInteger;
      v.integer = n;
      // The Firebird scale is kept, so the value is integer * 10^scale.
      v.scale = var.sqlscale;
      break;
    }
    case SQL_LONG: {
      ISC_LONG n;
      memcpy(&n, data, sizeof n);
      v.kind = Value::Kind::kInteger;
      v.integer = n;
      v.scale = var.sqlscale;
      break;
    }
    case SQL_INT64: {
      ISC_INT64 n;
      memcpy(&n, data, sizeof n);
      v.kind = Value::Kind::kInteger;
      v.integer = n;
      v.scale = var.sqlscale;
      break;
    }
    case fb::kFloat: {
      float f;
      memcpy(&f, data, sizeof f);
      v.kind = Value::Kind::kReal;
      v.real = f;
      v.scale = 7;  // significant digits when shown as text
      break;
    }
    case fb::kDouble:
    case SQL_D_FLOAT: {
      double d;
      memcpy(&d, data, sizeof d);
      v.kind = Value::Kind::kReal;
      v.real = d;
      // A double gets 15 significant digits, the same precision describe_type reports.
      v.scale = 15;
      break;
    }
    case fb::kTimestamp: {
      ISC_TIMESTAMP t;
      memcpy(&t, data, sizeof t);
      struct tm tm {};
      isc_decode_timestamp(&t, &tm);
      v.kind = Value::Kind::kTimestamp;
      // struct tm counts years from 1900 and months from 0. Firebird keeps the time of day in
      // ten-thousandths of a second, so the remainder mod 10000 is the sub-second part, scaled to
      // nanoseconds: 1234 becomes 123400000.
      v.timestamp = {static_cast<SQLSMALLINT>(tm.tm_year + 1900), static_cast<SQLUSMALLINT>(tm.tm_mon + 1),
                     static_cast<SQLUSMALLINT>(tm.tm_mday), static_cast<SQLUSMALLINT>(tm.tm_hour),
                     static_cast<SQLUSMALLINT>(tm.tm_min), static_cast<SQLUSMALLINT>(tm.tm_sec),
                     static_cast<SQLUINTEGER>(t.timestamp_time % 10000) * 100000u};
      break;
    }
    case fb::kTypeDate: {
      ISC_DATE d;
      memcpy(&d, data, sizeof d);
      struct tm tm {};
      isc_decode_sql_date(&d, &tm);
      v.kind = Value::Kind::kDate;
      v.timestamp.year = static_cast<SQLSMALLINT>(tm.tm_year + 1900);
      v.timestamp.month = static_cast<SQLUSMALLINT>(tm.tm_mon + 1);
      v.timestamp.day = static_cast<SQLUSMALLINT>(tm.tm_mday);
      break;
    }
    case fb::kTypeTime: {
      ISC_TIME t;
      memcpy(&t, data, sizeof t);
      struct tm tm {};
      isc_decode_sql_time(&t, &tm);
      v.kind = Value::Kind::kTime;
      v.timestamp.hour = static_cast<SQLUSMALLINT>(tm.tm_hour);
      v.timestamp.minute = static_cast<SQLUSMALLINT>(tm.tm_min);
      v.timestamp.second = static_cast<SQLUSMALLINT>(tm.tm_sec);
      // The same ten-thousandths-to-nanoseconds scaling as in the timestamp case.
      v.timestamp.fraction = static_cast<SQLUINTEGER>(t % 10000) * 100000u;
      break;
    }
    case SQL_BOOLEAN:
      v.kind = Value::Kind::kBoolean;
      // Any nonzero byte reads as true.
      v.integer = *reinterpret_cast<const unsigned char*>(data) != 0;
      break;
    default:  // arrays: their identifier, which is all a plain fetch gives
      v.kind = Value::Kind::kBinary;
      v.bytes.assign(data, static_cast<size_t>(var.sqllen));
      break;
  }
  return v;
}

// Each kind is formatted as SQL_C_CHAR delivers it; a kind the switch does not handle gives the
// empty text.
std::string to_text(const Value& v) {
  char buf[64];
  switch (v.kind) {
    case Value::Kind::kNull:
      return "";
    case Value::Kind::kText:
      return v.bytes;
    case Value::Kind::kBinary: {
      static const char hex[] = "0123456789ABCDEF";
      std::string s;
      s.reserve(v.bytes.size() * 2);
      for (unsigned char c : v.bytes) {
        s += hex[c >> 4];
        s += hex[c & 15];
      }
      return s;
    }
    case Value::Kind::kInteger: {
      if (v.scale == 0) return std::to_string(v.integer);
      // Unsigned negation makes INT64_MIN positive without overflow.
      uint64_t magnitude = v.integer < 0 ? 0 - static_cast<uint64_t>(v.integer) : static_cast<uint64_t>(v.integer);
      std::string digits = std::to_string(magnitude);
      size_t frac = static_cast<size_t>(-v.scale);
      // At least one digit stays before the point: 7 at scale -3 gives "0.007".
      if (digits.size() <= frac) digits.insert(0, frac - digits.size() + 1, '0');
      digits.insert(digits.size() - frac, ".");
      return (v.integer < 0 ? "-" : "") + digits;
    }
    case Value::Kind::kReal:
      // A float shows 7 significant digits and a double 15, taken from scale.
      snprintf(buf, sizeof buf, "%.*g", v.scale > 0 ? v.scale : 15, v.real);
      return buf;
    case Value::Kind::kBoolean:
      return v.integer ? "1" : "0";
    case Value::Kind::kDate:
      snprintf(buf, sizeof buf, "%04d-%02u-%02u", v.timestamp.year, v.timestamp.month, v.timestamp.day);
      return buf;
    case Value::Kind::kTime:
    case Value::Kind::kTimestamp: {
      std::string s;
      if (v.kind == Value::Kind::kTimestamp) {
        snprintf(buf, sizeof buf, "%04d-%02u-%02u ", v.timestamp.year, v.timestamp.month, v.timestamp.day);
        s = buf;
      }
      snprintf(buf, sizeof buf, "%02u:%02u:%02u", v.timestamp.hour, v.timestamp.minute, v.timestamp.second);
      s += buf;
      if (v.timestamp.fraction != 0) {
        // The nanosecond fraction is shown in ten-thousandths, as four digits.
        snprintf(buf, sizeof buf, ".%04u", static_cast<unsigned>(v.timestamp.fraction / 100000u));
        s += buf;
      }
      return s;
    }
  }
  return "";
}

// Character and binary targets go through put_bytes and can be read in pieces across calls that
// share *offset and *done. Every other C type is written whole in one call, and *done is set only
// when that call succeeds.
SQLRETURN put_value(const Value& v, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN buffer_length,
                    SQLLEN* indicator, size_t* offset, bool* done, Diag& diag) {
  // A NULL needs an indicator to report SQL_NULL_DATA in; without one the call fails with 22002.
  if (v.kind == Value::Kind::kNull) {
    if (*done) return SQL_NO_DATA;
    if (indicator == nullptr) {
      diag.add("22002", "Indicator variable required but not supplied");
      return SQL_ERROR;
    }
    *indicator = SQL_NULL_DATA;
    *done = true;
    return SQL_SUCCESS;
  }
  if (c_type == SQL_C_CHAR) return put_bytes(to_text(v), true, target, buffer_length, indicator, offset, done, diag);
  // The text is converted to UTF-16 first, so *offset and the indicator count UTF-16 bytes, taken
  // in units of sizeof(SQLWCHAR).
  if (c_type == SQL_C_WCHAR)
    return put_bytes(to_utf16(to_text(v)), true, target, buffer_length, indicator, offset, done, diag,
                     sizeof(SQLWCHAR));
  if (c_type == SQL_C_BINARY) {
    // Text and binary values go out as their raw bytes; any other kind goes out as its text form,
    // without a terminator.
    if (v.kind == Value::Kind::kText || v.kind == Value::Kind::kBinary)
      return put_bytes(v.bytes, false, target, buffer_length, indicator, offset, done, diag);
    return put_bytes(to_text(v), false, target, buffer_length, indicator, offset, done, diag);
  }
  // Fixed-size targets deliver the whole value once.
  if (*done) return SQL_NO_DATA;
  // rc stays SQL_ERROR when a helper fails; the helper has already added its diagnostic.
  SQLRETURN rc = SQL_ERROR;
  switch (c_type) {
    case SQL_C_LONG:
    case SQL_C_SLONG: rc = put_integer<SQLINTEGER>(v, target, indicator, diag); break;
    case SQL_C_ULONG: rc = put_integer<SQLUINTEGER>(v, target, indicator, diag); break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT: rc = put_integer<SQLSMALLINT>(v, target, indicator, diag); break;
    case SQL_C_USHORT: rc = put_integer<SQLUSMALLINT>(v, target, indicator, diag); break;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: rc = put_integer<SQLSCHAR>(v, target, indicator, diag); break;
    case SQL_C_UTINYINT: rc = put_integer<SQLCHAR>(v, target, indicator, diag); break;
    case SQL_C_SBIGINT: rc = put_integer<SQLBIGINT>(v, target, indicator, diag); break;
    case SQL_C_UBIGINT: rc = put_integer<SQLUBIGINT>(v, target, indicator, diag); break;
    case SQL_C_BIT: {
      int64_t i = 0;
      bool fraction_lost = false;
      if (!to_integer(v, &i, &fraction_lost, diag)) break;
      // Only 0 and 1 fit a bit: 1.5 gives 1 with 01S07, while 2 or -1 give 22003.
      if (i < 0 || i > 1) {
        diag.add("22003", "Numeric value out of range");
        break;
      }
      if (target != nullptr) *static_cast<SQLCHAR*>(target) = static_cast<SQLCHAR>(i);
      if (indicator != nullptr) *indicator = 1;
      rc = SQL_SUCCESS;
      if (fraction_lost) {
        diag.add("01S07", "Fractional truncation");
        rc = SQL_SUCCESS_WITH_INFO;
      }
      break;
    }
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
      double d = 0;
      if (!to_real(v, &d, diag)) break;
      if (c_type == SQL_C_FLOAT) {
        // 3.402823466e38 is the largest float; larger magnitudes are refused rather than narrowed,
        // and smaller ones are rounded to the nearest float.
        if (std::fabs(d) > 3.402823466e38) {
          diag.add("22003", "Numeric value out of range");
          break;
        }
        float f = static_cast<float>(d);
        if (target != nullptr) memcpy(target, &f, sizeof f);
        if (indicator != nullptr) *indicator = sizeof f;
      } else {
        if (target != nullptr) memcpy(target, &d, sizeof d);
        if (indicator != nullptr) *indicator = sizeof d;
      }
      rc = SQL_SUCCESS;
      break;
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!to_timestamp(v, Value::Kind::kDate, &ts, diag)) break;
      SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
      if (target != nullptr) memcpy(target, &d, sizeof d);
      if (indicator != nullptr) *indicator = sizeof d;
      rc = SQL_SUCCESS;
      // A time of day that SQL_DATE_STRUCT cannot hold, from a timestamp or from parsed text, is
      // dropped with 01S07.
      if (ts.hour || ts.minute || ts.second || ts.fraction) {
        diag.add("01S07", "Fractional truncation");
        rc = SQL_SUCCESS_WITH_INFO;
      }
      break;
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!to_timestamp(v, Value::Kind::kTime, &ts, diag)) break;
      SQL_TIME_STRUCT t{ts.hour, ts.minute, ts.second};
      if (target != nullptr) memcpy(target, &t, sizeof t);
      if (indicator != nullptr) *indicator = sizeof t;
      rc = SQL_SUCCESS;
      // SQL_TIME_STRUCT has no fraction, so dropping nonzero fractional seconds reports 01S07.
      if (ts.fraction) {
        diag.add("01S07", "Fractional truncation");
        rc = SQL_SUCCESS_WITH_INFO;
      }
      break;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!to_timestamp(v, Value::Kind::kTimestamp, &ts, diag)) break;
      if (target != nullptr) memcpy(target, &ts, sizeof ts);
      if (indicator != nullptr) *indicator = sizeof ts;
      rc = SQL_SUCCESS;
      break;
    }
    default:
      diag.add("HYC00", "Optional feature not implemented: C data type " + std::to_string(c_type));
      return SQL_ERROR;
  }
  // Only a successful or informational result marks the value delivered, so after an error later
  // calls do not get SQL_NO_DATA.
  if (rc != SQL_ERROR) *done = true;
  return rc;
}

// Reads a parameter buffer of the given C type into a cleared Value; length is used only by the
// character and binary types.
bool read_c_value(SQLSMALLINT c_type, const void* data, SQLLEN length, Value* v, Diag& diag) {
  *v = Value{};
  // Each integer C type is widened to int64 and keeps scale 0 from the cleared Value.
  auto integer = [&](int64_t i) {
    v->kind = Value::Kind::kInteger;
    v->integer = i;
    return true;
  };
  switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_BINARY: {
      const char* s = static_cast<const char*>(data);
      // SQL_NTS means a zero-terminated text; any other length is taken as a byte count.
      size_t n = length == SQL_NTS ? strlen(s) : static_cast<size_t>(length);
      v->kind = c_type == SQL_C_CHAR ? Value::Kind::kText : Value::Kind::kBinary;
      v->bytes.assign(s, n);
      return true;
    }
    case SQL_C_WCHAR: {
      const SQLWCHAR* w = static_cast<const SQLWCHAR*>(data);
      size_t n = 0;
      if (length == SQL_NTS) {
        while (w[n] != 0) ++n;
      } else {
        // A given length counts bytes, so it is divided by the size of one SQLWCHAR; an odd byte
        // left over is ignored.
        n = static_cast<size_t>(length) / sizeof(SQLWCHAR);
      }
      v->kind = Value::Kind::kText;
      v->bytes = from_utf16(w, n);
      return true;
    }
    case SQL_C_LONG:
    case SQL_C_SLONG: return integer(*static_cast<const SQLINTEGER*>(data));
    case SQL_C_ULONG: return integer(*static_cast<const SQLUINTEGER*>(data));
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return integer(*static_cast<const SQLSMALLINT*>(data));
    case SQL_C_USHORT: return integer(*static_cast<const SQLUSMALLINT*>(data));
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: return integer(*static_cast<const SQLSCHAR*>(data));
    case SQL_C_UTINYINT:
    // A bit is read as the integer held in its one byte, as kInteger rather than kBoolean.
    case SQL_C_BIT: return integer(*static_cast<const SQLCHAR*>(data));
    case SQL_C_SBIGINT: return integer(*static_cast<const SQLBIGINT*>(data));
    case SQL_C_UBIGINT: {
      SQLUBIGINT u = *static_cast<const SQLUBIGINT*>(data);
      // Values above INT64_MAX do not fit Value's int64 and are refused with 22003.
      if (u > static_cast<SQLUBIGINT>(INT64_MAX)) {
        diag.add("22003", "Numeric value out of range");
        return false;
      }
      return integer(static_cast<int64_t>(u));
    }
    case SQL_C_FLOAT:
      v->kind = Value::Kind::kReal;
      v->real = *static_cast<const SQLREAL*>(data);
      // The digits a float holds: more would make Firebird refuse the text
      // for a NUMERIC column as out of range.
      v->scale = 7;
      return true;
    case SQL_C_DOUBLE:
      v->kind = Value::Kind::kReal;
      v->real = *static_cast<const SQLDOUBLE*>(data);
      // A double keeps 15 significant digits when shown as text.
      v->scale = 15;
      return true;
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      const auto* d = static_cast<const SQL_DATE_STRUCT*>(data);
      v->kind = Value::Kind::kDate;
      v->timestamp.year = d->year;
      v->timestamp.month = d->month;
      v->timestamp.day = d->day;
      return true;
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      // SQL_TIME_STRUCT has no fraction, so the fraction stays 0.
      const auto* t = static_cast<const SQL_TIME_STRUCT*>(data);
      v->kind = Value::Kind::kTime;
      v->timestamp.hour = t->hour;
      v->timestamp.minute = t->minute;
      v->timestamp.second = t->second;
      return true;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
      v->kind = Value::Kind::kTimestamp;
      // The timestamp is copied whole, including its fraction in nanoseconds.
      v->timestamp = *static_cast<const SQL_TIMESTAMP_STRUCT*>(data);
      return true;
    default:
      diag.add("HYC00", "Optional feature not implemented: C data type " + std::to_string(c_type));
      return false;
  }
}

}  // namespace qodbc
