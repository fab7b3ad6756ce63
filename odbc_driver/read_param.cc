// Application parameters read for Firebird; see read_param.h.
#include "odbc_driver/read_param.h"

#include <cstdint>
#include <cstring>

#include "odbc_driver/utf16.h"

namespace qodbc {

// v is reset first, so fields not set below, such as a date's time fields, are zero. Fixed-size
// types read their own size from data and ignore length.
bool read_c_value(SQLSMALLINT c_type, const void* data, SQLLEN length, Value* v, Diag& diag) {
  *v = Value{};
  auto integer = [&](int64_t i) {
    v->kind = Value::Kind::kInteger;
    v->integer = i;
    return true;
  };
  switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_BINARY: {
      const char* s = static_cast<const char*>(data);
      // Without SQL_NTS exactly length bytes are taken, embedded zeros included. parameter_text
      // refuses other negative lengths before calling here.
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
        // The byte length is divided by the character size, so an odd trailing byte is dropped;
        // for example, 7 bytes give 3 characters.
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
    // SQL_C_BIT is read as one unsigned byte, so a nonzero value other than 1 keeps its number,
    // for example 2.
    case SQL_C_BIT: return integer(*static_cast<const SQLCHAR*>(data));
    case SQL_C_SBIGINT: return integer(*static_cast<const SQLBIGINT*>(data));
    case SQL_C_UBIGINT: {
      SQLUBIGINT u = *static_cast<const SQLUBIGINT*>(data);
      // Value's integer is an int64_t, so larger unsigned values are refused rather than wrapped.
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
      // Likewise, this is the digit count a double holds.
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
      v->timestamp = *static_cast<const SQL_TIMESTAMP_STRUCT*>(data);
      return true;
    default:
      diag.add("HYC00", "Optional feature not implemented: C data type " + std::to_string(c_type));
      return false;
  }
}

bool parameter_text(SQLSMALLINT c_type, const void* data, SQLLEN length, int described,
                    std::string* text, Diag& diag) {
  // Only character and binary types use length, so only their lengths are checked.
  const bool bytes = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY;
  if (bytes && length < 0 && length != SQL_NTS) {
    diag.add("HY090", "Invalid string or buffer length");
    return false;
  }
  Value v;
  if (!read_c_value(c_type, data, length, &v, diag)) return false;
  // For a BOOLEAN marker, a numeric value becomes TRUE when nonzero (for example, 2 gives TRUE)
  // and FALSE otherwise. Text passes on as it is for Firebird to convert.
  if (described == SQL_BOOLEAN && v.kind != Value::Kind::kText)
    *text = (v.kind == Value::Kind::kInteger ? v.integer != 0 : v.real != 0) ? "TRUE" : "FALSE";
  else if (v.kind == Value::Kind::kBinary)
    *text = v.bytes;
  else
    *text = to_text(v);
  return true;
}

}  // namespace qodbc
