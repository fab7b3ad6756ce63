// Decoding Firebird's column buffers; see decode.h.
#include "odbc_driver/decode.h"

#include <ctime>

namespace qodbc {

namespace {

// Copies a fixed-size value out of the buffer once the description says the
// buffer holds it.
template <class T>
bool read_fixed(const XSQLVAR& var, T* out, Diag& diag) {
  // The cast keeps the comparison signed, so a negative sqllen is refused here too and never
  // passes as a huge unsigned size.
  if (var.sqllen < static_cast<ISC_SHORT>(sizeof(T))) {
    diag.add("HY000", "Malformed value from Firebird: type " + std::to_string(var.sqltype & ~1) +
                          " described with " + std::to_string(var.sqllen) + " bytes, it needs " +
                          std::to_string(sizeof(T)));
    return false;
  }
  memcpy(out, var.sqldata, sizeof(T));
  return true;
}

// An exact numeric: integer * 10^sqlscale, the scale between -18 and 0.
template <class T>
bool read_scaled(const XSQLVAR& var, Value* v, Diag& diag) {
  // The scale is checked before the buffer is read, so a bad scale is reported even when the
  // length is also wrong.
  if (var.sqlscale < -18 || var.sqlscale > 0) {
    diag.add("HY000", "Malformed value from Firebird: scale " + std::to_string(var.sqlscale));
    return false;
  }
  T n;
  if (!read_fixed(var, &n, diag)) return false;
  // The raw integer is kept with its scale, not divided out: a SQL_LONG holding 12345 with scale
  // -2 stands for 123.45.
  v->kind = Value::Kind::kInteger;
  v->integer = n;
  v->scale = var.sqlscale;
  return true;
}

// Adds 1900 to tm_year and 1 to the zero-based tm_mon; the time fields stay zero.
SQL_TIMESTAMP_STRUCT date_of(const struct tm& tm) {
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(tm.tm_year + 1900);
  ts.month = static_cast<SQLUSMALLINT>(tm.tm_mon + 1);
  ts.day = static_cast<SQLUSMALLINT>(tm.tm_mday);
  return ts;
}

// Firebird keeps times in units of 100 microseconds.
void set_time_of_day(const struct tm& tm, ISC_TIME time, SQL_TIMESTAMP_STRUCT* ts) {
  ts->hour = static_cast<SQLUSMALLINT>(tm.tm_hour);
  ts->minute = static_cast<SQLUSMALLINT>(tm.tm_min);
  ts->second = static_cast<SQLUSMALLINT>(tm.tm_sec);
  // time % 10000 is the part of the second in 100 microsecond units, and times 100000 gives
  // nanoseconds: a remainder of 1234 becomes 123400000, that is 0.1234 s.
  ts->fraction = static_cast<SQLUINTEGER>(time % 10000) * 100000u;
}

}  // namespace

bool decode_fixed(const XSQLVAR& var, Value* v, Diag& diag) {
  *v = Value{};
  const char* data = var.sqldata;
  // The low bit of sqltype flags a nullable column; masking it off sends both forms to the same
  // case.
  switch (var.sqltype & ~1) {
    case SQL_TEXT:
      if (var.sqllen < 0) break;
      v->kind = Value::Kind::kText;
      v->bytes.assign(data, static_cast<size_t>(var.sqllen));
      return true;
    case SQL_VARYING: {
      ISC_USHORT n;
      // The first two bytes give the text's length, which must not exceed the declared column
      // length.
      memcpy(&n, data, sizeof n);
      if (var.sqllen < 0 || n > static_cast<ISC_USHORT>(var.sqllen)) {
        diag.add("HY000", "Malformed value from Firebird: a VARYING text of " + std::to_string(n) +
                              " bytes in a column of " + std::to_string(var.sqllen));
        return false;
      }
      v->kind = Value::Kind::kText;
      v->bytes.assign(data + sizeof n, n);
      return true;
    }
    case SQL_SHORT: return read_scaled<ISC_SHORT>(var, v, diag);
    case SQL_LONG: return read_scaled<ISC_LONG>(var, v, diag);
    case SQL_INT64: return read_scaled<ISC_INT64>(var, v, diag);
    case fb::kFloat: {
      float f;
      if (!read_fixed(var, &f, diag)) return false;
      v->kind = Value::Kind::kReal;
      v->real = f;
      v->scale = 7;  // significant digits when shown as text
      return true;
    }
    case fb::kDouble:
    case SQL_D_FLOAT: {
      double d;
      if (!read_fixed(var, &d, diag)) return false;
      v->kind = Value::Kind::kReal;
      v->real = d;
      // Double and D_FLOAT are shown with 15 significant digits.
      v->scale = 15;
      return true;
    }
    case fb::kTimestamp: {
      ISC_TIMESTAMP t;
      if (!read_fixed(var, &t, diag)) return false;
      struct tm tm {};
      isc_decode_timestamp(&t, &tm);
      v->kind = Value::Kind::kTimestamp;
      v->timestamp = date_of(tm);
      // The fraction comes from the raw timestamp_time because struct tm has no field for it.
      set_time_of_day(tm, t.timestamp_time, &v->timestamp);
      return true;
    }
    case fb::kTypeDate: {
      ISC_DATE d;
      if (!read_fixed(var, &d, diag)) return false;
      struct tm tm {};
      isc_decode_sql_date(&d, &tm);
      v->kind = Value::Kind::kDate;
      v->timestamp = date_of(tm);
      return true;
    }
    case fb::kTypeTime: {
      ISC_TIME t;
      if (!read_fixed(var, &t, diag)) return false;
      struct tm tm {};
      isc_decode_sql_time(&t, &tm);
      v->kind = Value::Kind::kTime;
      // Only the time fields are set; the date part stays as the reset at the top left it.
      set_time_of_day(tm, t, &v->timestamp);
      return true;
    }
    case SQL_BOOLEAN: {
      unsigned char b;
      if (!read_fixed(var, &b, diag)) return false;
      v->kind = Value::Kind::kBoolean;
      // Any nonzero byte reads as true, stored as integer 1.
      v->integer = b != 0;
      return true;
    }
    default:  // arrays: their identifier, which is all a plain fetch gives
      if (var.sqllen < 0) break;
      v->kind = Value::Kind::kBinary;
      v->bytes.assign(data, static_cast<size_t>(var.sqllen));
      return true;
  }
  // Reached only through the break taken on a negative sqllen in the text and default cases.
  diag.add("HY000",
           "Malformed value from Firebird: a negative length " + std::to_string(var.sqllen));
  return false;
}

}  // namespace qodbc
