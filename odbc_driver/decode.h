// Decoding the value of a Firebird column (an XSQLVAR after a fetch or an
// execution) into a Value.
//
// The variable's buffer is laid out as Sqlda::allocate_buffers lays it out:
// var.sqldata holds var.sqllen bytes (two more for VARYING, whose first two
// give the length of the text after them), and var.sqlind the NULL flag of a
// nullable type. Nothing in the buffer is trusted: a length that contradicts
// the description is refused before anything is copied.
#ifndef QUORVANE_ODBC_DRIVER_DECODE_H_
#define QUORVANE_ODBC_DRIVER_DECODE_H_

#include <cstring>
#include <string>

#include "odbc_driver/diag.h"
#include "odbc_driver/firebird.h"
#include "odbc_driver/value.h"

namespace qodbc {

// Decodes every type but blobs. Returns false with an HY000 record in diag
// when the buffer contradicts the description (a VARYING length over
// sqllen, a fixed-size type described shorter than its size).
bool decode_fixed(const XSQLVAR& var, Value* v, Diag& diag);

// Decodes the variable's current value; blob contents come from
// read_blob(const ISC_QUAD&), which returns them as a std::string (and may
// throw). Returns false as decode_fixed does.
template <class BlobReader>
bool decode(const XSQLVAR& var, BlobReader read_blob, Value* v, Diag& diag) {
  if ((var.sqltype & 1) && var.sqlind != nullptr && *var.sqlind < 0) {
    *v = Value{};
    return true;
  }
  if ((var.sqltype & ~1) != SQL_BLOB) return decode_fixed(var, v, diag);
  ISC_QUAD id;
  if (var.sqllen < static_cast<ISC_SHORT>(sizeof id)) {
    diag.add("HY000", "Malformed value from Firebird: a blob identifier of " +
                          std::to_string(var.sqllen) + " bytes");
    return false;
  }
  memcpy(&id, var.sqldata, sizeof id);
  *v = Value{};
  v->kind = var.sqlsubtype == 1 ? Value::Kind::kText : Value::Kind::kBinary;
  v->bytes = read_blob(id);
  return true;
}

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_DECODE_H_
