// Values into C buffers; see put_value.h.
#include "odbc_driver/put_value.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "odbc_driver/text_parse.h"
#include "odbc_driver/utf16.h"

namespace qodbc {

namespace {

// 10^n for the scales of Firebird's exact numerics (0 to 18).
int64_t power10(int n) {
  // 10^18 is below 2^63, so the scales 0 to 18 cannot overflow. A zero or negative n gives 1.
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Puts the bytes of a character or binary value, continuing at *offset.
// unit is the size of one character (1, or 2 for UTF-16); character data
// gets a terminating zero character, binary data (terminate false) none.
SQLRETURN put_bytes(const std::string& s, bool terminate, SQLPOINTER target, SQLLEN buffer_length,
                    SQLLEN* indicator, size_t* offset, bool* done, Diag& diag, size_t unit = 1) {
  // done is set once the last piece has been returned, so a further call gets SQL_NO_DATA.
  if (*done) return SQL_NO_DATA;
  if (buffer_length < 0) {
    diag.add("HY090", "Invalid string or buffer length");
    return SQL_ERROR;
  }
  // An offset from a longer form of the value has nothing left of this one.
  if (*offset > s.size()) *offset = s.size();
  // The indicator gets the whole remaining length before any cut, not the number of bytes copied.
  size_t remaining = s.size() - *offset;
  if (indicator != nullptr) *indicator = static_cast<SQLLEN>(remaining);
  // For example, an 11-byte buffer for UTF-16 text (unit 2) keeps 2 bytes for the terminator,
  // leaving 9, then rounds down to 8. So 4 characters are copied, followed by a two-byte zero.
  size_t room = static_cast<size_t>(buffer_length);
  bool room_for_terminator = terminate && room >= unit;
  if (terminate) room = room >= unit ? room - unit : 0;
  room -= room % unit;  // whole characters only
  // A null target copies nothing but still reports the length. Any non-empty remainder then counts
  // as cut, and the offset stays where it was.
  if (target == nullptr) room = 0;
  size_t n = remaining < room ? remaining : room;
  if (target != nullptr) {
    memcpy(target, s.data() + *offset, n);
    if (room_for_terminator) memset(static_cast<char*>(target) + n, 0, unit);
  }
  *offset += n;
  // On a cut the offset has advanced past the copied bytes and done stays false, so the next call
  // continues from there.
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
      // Firebird scales are zero or negative, so the integer is divided by 10^-scale, truncating
      // toward zero. For example, 12345 with scale -2 (123.45) gives 123 with the fraction lost,
      // and -12345 gives -123.
      int64_t p = power10(-v.scale);
      *out = v.integer / p;
      *fraction_lost = v.integer % p != 0;
      return true;
    }
    case Value::Kind::kReal: d = v.real; break;
    case Value::Kind::kText: {
      ParsedNumber number;
      if (!parse_number(v.bytes, &number)) {
        diag.add("22018", "Invalid character value for conversion");
        return false;
      }
      // When parse_number reports an exact number, its integer is taken as it is, with no
      // conversion through double.
      if (number.exact) {
        *out = number.integer;
        return true;
      }
      d = number.real;
      break;
    }
    default: diag.add("07006", "Restricted data type attribute violation"); return false;
  }
  // The negated test also rejects NaN. The bounds are ±2^63, the range of int64_t, so the cast
  // below is always defined.
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) {
    diag.add("22003", "Numeric value out of range");
    return false;
  }
  *out = static_cast<int64_t>(d);
  *fraction_lost = static_cast<double>(*out) != d;
  return true;
}

bool to_real(const Value& v, double* out, Diag& diag) {
  switch (v.kind) {
    case Value::Kind::kInteger:
    case Value::Kind::kBoolean:
      *out = static_cast<double>(v.integer) / static_cast<double>(power10(-v.scale));
      return true;
    case Value::Kind::kReal: *out = v.real; return true;
    case Value::Kind::kText: {
      ParsedNumber number;
      if (!parse_number(v.bytes, &number)) {
        diag.add("22018", "Invalid character value for conversion");
        return false;
      }
      *out = number.real;
      return true;
    }
    default: diag.add("07006", "Restricted data type attribute violation"); return false;
  }
}

bool to_timestamp(const Value& v, Value::Kind want, SQL_TIMESTAMP_STRUCT* ts, Diag& diag) {
  switch (v.kind) {
    case Value::Kind::kDate:
    case Value::Kind::kTimestamp:
    case Value::Kind::kTime:
      // A time cannot be taken from a date, and a date or timestamp cannot be taken from a time. A
      // timestamp passes for any of the three, and the callers drop the fields they do not need.
      if ((want == Value::Kind::kTime && v.kind == Value::Kind::kDate) ||
          (want != Value::Kind::kTime && v.kind == Value::Kind::kTime)) {
        diag.add("07006", "Restricted data type attribute violation");
        return false;
      }
      *ts = v.timestamp;
      return true;
    case Value::Kind::kText:
      // The text is parsed as the wanted kind.
      if (parse_timestamp(v.bytes, want, ts)) return true;
      diag.add("22018", "Invalid character value for conversion");
      return false;
    default: diag.add("07006", "Restricted data type attribute violation"); return false;
  }
}

template <class T>
SQLRETURN put_integer(const Value& v, SQLPOINTER target, SQLLEN* indicator, Diag& diag) {
  int64_t i = 0;
  bool fraction_lost = false;
  if (!to_integer(v, &i, &fraction_lost, diag)) return SQL_ERROR;
  // The lower bound converts min to int64_t; for unsigned T it is 0, which refuses negatives. The
  // upper bound is compared as uint64_t, so SQLUBIGINT's maximum does not wrap to -1. For example,
  // 70000 for an SQLSMALLINT gives 22003.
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
  if (fraction_lost) {
    diag.add("01S07", "Fractional truncation");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN put_bit(const Value& v, SQLPOINTER target, SQLLEN* indicator, Diag& diag) {
  int64_t i = 0;
  bool fraction_lost = false;
  if (!to_integer(v, &i, &fraction_lost, diag)) return SQL_ERROR;
  // Only 0 and 1 fit. Because to_integer truncates, 0.5 stores 0 with 01S07, and 1.5 stores 1.
  if (i < 0 || i > 1) {
    diag.add("22003", "Numeric value out of range");
    return SQL_ERROR;
  }
  if (target != nullptr) *static_cast<SQLCHAR*>(target) = static_cast<SQLCHAR>(i);
  if (indicator != nullptr) *indicator = 1;
  if (fraction_lost) {
    diag.add("01S07", "Fractional truncation");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

template <class T>
SQLRETURN put_real(const Value& v, SQLPOINTER target, SQLLEN* indicator, Diag& diag) {
  double d = 0;
  if (!to_real(v, &d, diag)) return SQL_ERROR;
  // A double takes every value as it is; a float refuses what it cannot hold.
  if (sizeof(T) < sizeof d && std::fabs(d) > std::numeric_limits<T>::max()) {
    diag.add("22003", "Numeric value out of range");
    return SQL_ERROR;
  }
  T t = static_cast<T>(d);
  if (target != nullptr) memcpy(target, &t, sizeof t);
  if (indicator != nullptr) *indicator = sizeof t;
  return SQL_SUCCESS;
}

SQLRETURN put_date(const Value& v, SQLPOINTER target, SQLLEN* indicator, Diag& diag) {
  SQL_TIMESTAMP_STRUCT ts{};
  if (!to_timestamp(v, Value::Kind::kDate, &ts, diag)) return SQL_ERROR;
  // A timestamp's time fields are dropped; if any of them is nonzero, the call warns with 01S07.
  SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
  if (target != nullptr) memcpy(target, &d, sizeof d);
  if (indicator != nullptr) *indicator = sizeof d;
  if (ts.hour || ts.minute || ts.second || ts.fraction) {
    diag.add("01S07", "Fractional truncation");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN put_time(const Value& v, SQLPOINTER target, SQLLEN* indicator, Diag& diag) {
  SQL_TIMESTAMP_STRUCT ts{};
  if (!to_timestamp(v, Value::Kind::kTime, &ts, diag)) return SQL_ERROR;
  SQL_TIME_STRUCT t{ts.hour, ts.minute, ts.second};
  if (target != nullptr) memcpy(target, &t, sizeof t);
  if (indicator != nullptr) *indicator = sizeof t;
  // SQL_TIME_STRUCT has no fraction, so a nonzero one is dropped with 01S07.
  if (ts.fraction) {
    diag.add("01S07", "Fractional truncation");
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN put_timestamp(const Value& v, SQLPOINTER target, SQLLEN* indicator, Diag& diag) {
  SQL_TIMESTAMP_STRUCT ts{};
  if (!to_timestamp(v, Value::Kind::kTimestamp, &ts, diag)) return SQL_ERROR;
  if (target != nullptr) memcpy(target, &ts, sizeof ts);
  if (indicator != nullptr) *indicator = sizeof ts;
  return SQL_SUCCESS;
}

// A C type of fixed size: the whole value at once.
SQLRETURN put_fixed(const Value& v, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN* indicator,
                    Diag& diag) {
  switch (c_type) {
    case SQL_C_LONG:
    case SQL_C_SLONG: return put_integer<SQLINTEGER>(v, target, indicator, diag);
    case SQL_C_ULONG: return put_integer<SQLUINTEGER>(v, target, indicator, diag);
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return put_integer<SQLSMALLINT>(v, target, indicator, diag);
    case SQL_C_USHORT: return put_integer<SQLUSMALLINT>(v, target, indicator, diag);
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: return put_integer<SQLSCHAR>(v, target, indicator, diag);
    case SQL_C_UTINYINT: return put_integer<SQLCHAR>(v, target, indicator, diag);
    case SQL_C_SBIGINT: return put_integer<SQLBIGINT>(v, target, indicator, diag);
    case SQL_C_UBIGINT: return put_integer<SQLUBIGINT>(v, target, indicator, diag);
    case SQL_C_BIT: return put_bit(v, target, indicator, diag);
    case SQL_C_FLOAT: return put_real<SQLREAL>(v, target, indicator, diag);
    case SQL_C_DOUBLE: return put_real<SQLDOUBLE>(v, target, indicator, diag);
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: return put_date(v, target, indicator, diag);
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: return put_time(v, target, indicator, diag);
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: return put_timestamp(v, target, indicator, diag);
    default:
      diag.add("HYC00", "Optional feature not implemented: C data type " + std::to_string(c_type));
      return SQL_ERROR;
  }
}

}  // namespace

// A NULL value needs an indicator. Character and binary targets go through put_bytes and can be
// read in pieces, and their form is rebuilt from v on every call, with offset counting bytes into
// that form. Fixed-size targets are written whole in one call, and a second call for the same
// value gets SQL_NO_DATA.
SQLRETURN put_value(const Value& v, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN buffer_length,
                    SQLLEN* indicator, size_t* offset, bool* done, Diag& diag) {
  if (v.kind == Value::Kind::kNull) {
    // A repeated call after a NULL has been reported returns SQL_NO_DATA.
    if (*done) return SQL_NO_DATA;
    if (indicator == nullptr) {
      diag.add("22002", "Indicator variable required but not supplied");
      return SQL_ERROR;
    }
    *indicator = SQL_NULL_DATA;
    *done = true;
    return SQL_SUCCESS;
  }
  if (c_type == SQL_C_CHAR)
    return put_bytes(to_text(v), true, target, buffer_length, indicator, offset, done, diag);
  // The offset counts bytes of the UTF-16 form, and the unit keeps cuts on whole characters.
  if (c_type == SQL_C_WCHAR)
    return put_bytes(to_utf16(to_text(v)), true, target, buffer_length, indicator, offset, done,
                     diag, sizeof(SQLWCHAR));
  if (c_type == SQL_C_BINARY) {
    // Text and binary values give their raw bytes. Any other kind gives its text form, and binary
    // targets never get a terminating zero.
    if (v.kind == Value::Kind::kText || v.kind == Value::Kind::kBinary)
      return put_bytes(v.bytes, false, target, buffer_length, indicator, offset, done, diag);
    return put_bytes(to_text(v), false, target, buffer_length, indicator, offset, done, diag);
  }
  if (*done) return SQL_NO_DATA;
  SQLRETURN rc = put_fixed(v, c_type, target, indicator, diag);
  // After an error done stays false, so a later call converts the value again.
  if (rc != SQL_ERROR) *done = true;
  return rc;
}

}  // namespace qodbc
