// The driver's value conversion in both directions, on buffers laid out as
// Firebird and applications lay them out:
//  - a fetched column (any Firebird type, its buffer filled with fuzz bytes,
//    a VARYING's length prefix included) decoded and delivered as several C
//    types, character and binary ones in pieces of a fuzzed buffer size;
//  - an application's parameter (any C type the driver takes, character
//    data with SQL_NTS or any length) written as the text Firebird receives
//    for a marker of any type.
// Every buffer is a heap block of exactly its size, so AddressSanitizer sees
// a read or write past it.
//
// Beyond the sanitizers: character and binary data read in pieces add up to
// the whole value; an integer parameter's text reads back as the same
// integer; a valid timestamp's text reads back as the same timestamp.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "odbc_driver/decode.h"
#include "odbc_driver/diag.h"
#include "odbc_driver/put_value.h"
#include "odbc_driver/read_param.h"

namespace {

using qodbc::Diag;
using qodbc::Value;

// ---- Firebird to application ----

// The driver's decoding of a fetched variable; blob contents come from the
// input too. False when the driver refuses the buffer.
bool decode_column(const XSQLVAR& var, const std::string& blob, Value* v) {
  Diag diag;
  return qodbc::decode(
      var, [&](const ISC_QUAD&) { return blob; }, v, diag);
}

struct FirebirdType {
  short sqltype;
  short fixed_size;  // 0: sqllen is chosen
  bool scaled;
};
const FirebirdType kFirebirdTypes[] = {
    {SQL_TEXT, 0, false},      {SQL_VARYING, 0, false},   {SQL_SHORT, 2, true},
    {SQL_LONG, 4, true},       {SQL_INT64, 8, true},      {fb::kFloat, 4, false},
    {fb::kDouble, 8, false},   {SQL_D_FLOAT, 8, false},   {fb::kTimestamp, 8, false},
    {fb::kTypeDate, 4, false}, {fb::kTypeTime, 4, false}, {SQL_BOOLEAN, 1, false},
    {SQL_BLOB, 8, false},      {SQL_ARRAY, 8, false},
};

const SQLSMALLINT kResultTypes[] = {SQL_C_CHAR,      SQL_C_WCHAR,          SQL_C_BINARY,
                                    SQL_C_SLONG,     SQL_C_ULONG,          SQL_C_SSHORT,
                                    SQL_C_USHORT,    SQL_C_STINYINT,       SQL_C_UTINYINT,
                                    SQL_C_SBIGINT,   SQL_C_UBIGINT,        SQL_C_BIT,
                                    SQL_C_FLOAT,     SQL_C_DOUBLE,         SQL_C_TYPE_DATE,
                                    SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, SQL_C_NUMERIC};

// The size of a fixed-size C type's buffer (whose buffer length ODBC
// ignores); 0 for character and binary types.
size_t fixed_size(SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_SLONG:
    case SQL_C_ULONG: return sizeof(SQLINTEGER);
    case SQL_C_SSHORT:
    case SQL_C_USHORT: return sizeof(SQLSMALLINT);
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_BIT: return 1;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: return sizeof(SQLBIGINT);
    case SQL_C_FLOAT: return sizeof(SQLREAL);
    case SQL_C_DOUBLE: return sizeof(SQLDOUBLE);
    case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME: return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    default: return 0;
  }
}

// What a character or binary target delivers in total.
std::string whole_value(const Value& v, SQLSMALLINT c_type) {
  if (c_type == SQL_C_BINARY && (v.kind == Value::Kind::kText || v.kind == Value::Kind::kBinary)) {
    return v.bytes;
  }
  return qodbc::to_text(v);
}

// Delivers v as c_type through buffers of buffer_length bytes until it is
// complete; checks that character (SQL_C_CHAR) and binary pieces add up.
void deliver(const Value& v, SQLSMALLINT c_type, SQLLEN buffer_length) {
  const bool pieces = c_type == SQL_C_CHAR || c_type == SQL_C_BINARY;
  const SQLLEN terminator = c_type == SQL_C_CHAR ? 1 : 0;
  std::string assembled;
  size_t offset = 0;
  bool done = false;
  for (int call = 0; call < 64; ++call) {
    const size_t fixed = fixed_size(c_type);
    std::vector<char> target(fixed != 0 ? fixed : static_cast<size_t>(buffer_length));
    SQLLEN indicator = 0;
    Diag diag;
    SQLRETURN rc = qodbc::put_value(v, c_type, target.empty() ? nullptr : target.data(),
                                    buffer_length, &indicator, &offset, &done, diag);
    if (rc == SQL_ERROR || rc == SQL_NO_DATA) break;
    if (pieces && v.kind != Value::Kind::kNull && buffer_length > terminator) {
      size_t piece = std::min<size_t>(static_cast<size_t>(indicator),
                                      static_cast<size_t>(buffer_length - terminator));
      assembled.append(target.data(), piece);
    }
    if (done) break;
  }
  if (pieces && v.kind != Value::Kind::kNull && buffer_length > terminator && done &&
      assembled != whole_value(v, c_type)) {
    std::abort();
  }
}

void fetch(FuzzedDataProvider& in) {
  const FirebirdType& type = in.PickValueInArray(kFirebirdTypes);
  XSQLVAR var{};
  var.sqltype = static_cast<short>(type.sqltype | (in.ConsumeBool() ? 1 : 0));
  var.sqlsubtype = in.ConsumeIntegralInRange<short>(0, 2);
  var.sqlscale = type.scaled ? in.ConsumeIntegralInRange<short>(-18, 0) : 0;
  var.sqllen = type.fixed_size != 0 ? type.fixed_size : in.ConsumeIntegralInRange<short>(0, 512);
  // A VARYING carries its length in two bytes before the text.
  size_t buffer_size = static_cast<size_t>(var.sqllen) + (type.sqltype == SQL_VARYING ? 2 : 0);
  std::vector<char> buffer = in.ConsumeBytes<char>(buffer_size);
  buffer.resize(buffer_size);
  var.sqldata = buffer.data();
  ISC_SHORT null_flag = in.ConsumeBool() ? -1 : 0;
  var.sqlind = &null_flag;
  const std::string blob = in.ConsumeRandomLengthString(1024);

  Value v;
  if (!decode_column(var, blob, &v)) return;
  for (int i = 0; i < 4 && in.remaining_bytes() > 0; ++i) {
    deliver(v, in.PickValueInArray(kResultTypes), in.ConsumeIntegralInRange<SQLLEN>(0, 80));
  }
}

// ---- Application to Firebird ----

template <class T>
bool same_integer(const std::string& text, T expected) {
  Value parsed;
  parsed.kind = Value::Kind::kText;
  parsed.bytes = text;
  T got{};
  size_t offset = 0;
  bool done = false;
  Diag diag;
  SQLSMALLINT c_type = std::numeric_limits<T>::is_signed ? (sizeof(T) == 1   ? SQL_C_STINYINT
                                                            : sizeof(T) == 2 ? SQL_C_SSHORT
                                                            : sizeof(T) == 4 ? SQL_C_SLONG
                                                                             : SQL_C_SBIGINT)
                                                         : (sizeof(T) == 1   ? SQL_C_UTINYINT
                                                            : sizeof(T) == 2 ? SQL_C_USHORT
                                                            : sizeof(T) == 4 ? SQL_C_ULONG
                                                                             : SQL_C_UBIGINT);
  SQLLEN indicator = 0;
  return qodbc::put_value(parsed, c_type, &got, sizeof got, &indicator, &offset, &done, diag) ==
             SQL_SUCCESS &&
         got == expected;
}

// Reads a fixed-size C value of type T from the input into an exact block
// and converts it; integers must read back from their text.
template <class T>
void parameter(FuzzedDataProvider& in, int described, SQLSMALLINT c_type, bool integer) {
  std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof(T));
  bytes.resize(sizeof(T));
  auto* block = static_cast<T*>(std::malloc(sizeof(T)));
  std::memcpy(block, bytes.data(), sizeof(T));
  std::string text;
  Diag diag;
  if (qodbc::parameter_text(c_type, block, sizeof(T), described, &text, diag)) {
    if constexpr (std::is_integral_v<T>) {
      if (integer && described != SQL_BOOLEAN && !same_integer(text, *block)) std::abort();
    }
  }
  std::free(block);
}

bool valid_timestamp(const SQL_TIMESTAMP_STRUCT& t) {
  return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= 31 && t.hour <= 23 && t.minute <= 59 && t.second <= 59 &&
         t.fraction <= 999999999 && t.fraction % 100000 == 0;  // text keeps 1/10000 s
}

void timestamp_parameter(FuzzedDataProvider& in) {
  SQL_TIMESTAMP_STRUCT t{};
  t.year = in.ConsumeIntegralInRange<SQLSMALLINT>(-2, 10001);
  t.month = in.ConsumeIntegralInRange<SQLUSMALLINT>(0, 13);
  t.day = in.ConsumeIntegralInRange<SQLUSMALLINT>(0, 32);
  t.hour = in.ConsumeIntegralInRange<SQLUSMALLINT>(0, 24);
  t.minute = in.ConsumeIntegralInRange<SQLUSMALLINT>(0, 60);
  t.second = in.ConsumeIntegralInRange<SQLUSMALLINT>(0, 60);
  t.fraction = in.ConsumeBool() ? in.ConsumeIntegralInRange<SQLUINTEGER>(0, 9999) * 100000u
                                : in.ConsumeIntegral<SQLUINTEGER>();
  auto* block = static_cast<SQL_TIMESTAMP_STRUCT*>(std::malloc(sizeof t));
  *block = t;
  std::string written;
  Diag diag;
  if (qodbc::parameter_text(SQL_C_TYPE_TIMESTAMP, block, sizeof t, fb::kTimestamp, &written,
                            diag) &&
      valid_timestamp(t)) {
    Value text;
    text.kind = Value::Kind::kText;
    text.bytes = written;
    SQL_TIMESTAMP_STRUCT back{};
    size_t offset = 0;
    bool done = false;
    SQLLEN indicator = 0;
    if (qodbc::put_value(text, SQL_C_TYPE_TIMESTAMP, &back, sizeof back, &indicator, &offset, &done,
                         diag) != SQL_SUCCESS ||
        std::memcmp(&back, &t, sizeof t) != 0) {
      std::abort();
    }
  }
  std::free(block);
}

// Character and binary parameters: SQL_NTS (the block ends with a zero
// character), a length within the block, or a negative one.
void data_parameter(FuzzedDataProvider& in, int described, SQLSMALLINT c_type) {
  const size_t unit = c_type == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 1;
  const bool nts = c_type != SQL_C_BINARY && in.ConsumeBool();
  std::string data = in.ConsumeRandomLengthString(2048);
  data.resize(data.size() - data.size() % unit);
  if (nts) data.append(unit, '\0');
  char* block = static_cast<char*>(std::malloc(data.size() + 1));
  std::memcpy(block, data.data(), data.size());
  SQLLEN length =
      nts ? SQL_NTS : in.ConsumeIntegralInRange<SQLLEN>(-5, static_cast<SQLLEN>(data.size()));
  if (!nts && length == SQL_NTS) length = SQL_NULL_DATA;  // SQL_NTS promises a terminator
  std::string text;
  Diag diag;
  qodbc::parameter_text(c_type, block, length, described, &text, diag);
  std::free(block);
}

void bind(FuzzedDataProvider& in) {
  // The type Firebird described the marker as.
  const int described = in.PickValueInArray(kFirebirdTypes).sqltype;
  switch (in.ConsumeIntegralInRange<int>(0, 16)) {
    case 0: return parameter<SQLINTEGER>(in, described, SQL_C_SLONG, true);
    case 1: return parameter<SQLUINTEGER>(in, described, SQL_C_ULONG, true);
    case 2: return parameter<SQLSMALLINT>(in, described, SQL_C_SSHORT, true);
    case 3: return parameter<SQLUSMALLINT>(in, described, SQL_C_USHORT, true);
    case 4: return parameter<SQLSCHAR>(in, described, SQL_C_STINYINT, true);
    case 5: return parameter<SQLCHAR>(in, described, SQL_C_UTINYINT, true);
    case 6: return parameter<SQLBIGINT>(in, described, SQL_C_SBIGINT, true);
    case 7:
      return parameter<SQLUBIGINT>(in, described, SQL_C_UBIGINT, false);  // above INT64_MAX refused
    case 8: return parameter<SQLCHAR>(in, described, SQL_C_BIT, false);
    case 9: return parameter<SQLREAL>(in, described, SQL_C_FLOAT, false);
    case 10: return parameter<SQLDOUBLE>(in, described, SQL_C_DOUBLE, false);
    case 11: return parameter<SQL_DATE_STRUCT>(in, described, SQL_C_TYPE_DATE, false);
    case 12: return parameter<SQL_TIME_STRUCT>(in, described, SQL_C_TYPE_TIME, false);
    case 13: return timestamp_parameter(in);
    case 14: return data_parameter(in, described, SQL_C_CHAR);
    case 15: return data_parameter(in, described, SQL_C_WCHAR);
    default: return data_parameter(in, described, SQL_C_BINARY);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    fetch(in);
  } else {
    bind(in);
  }
  return 0;
}
