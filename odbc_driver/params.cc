// Parameter markers: SQLBindParameter, SQLNumParams, SQLDescribeParam, and
// the conversion of bound values at execution. Every value goes to Firebird
// as text (or NULL), which Firebird converts to the marker's type itself.
#include <algorithm>

#include "odbc_driver/driver.h"

namespace qodbc {

SQLRETURN Stmt::bind_parameters() {
  const int n = in.count();
  // Reassigning clears every slot, so no value or NULL flag from an earlier execution survives
  // into this one. Each XSQLVAR below points into these two vectors, so those pointers are valid
  // only until the vectors are reassigned again.
  param_values.assign(static_cast<size_t>(n), std::string());
  param_nulls.assign(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    size_t number = static_cast<size_t>(i) + 1;
    // Bindings are indexed by parameter number, and slot 0 is never used. A marker whose number
    // lies past the table or was never bound stops the whole call with 07002, leaving later
    // markers unfilled.
    if (number >= param_bindings.size() || !param_bindings[number].bound) {
      diag.add("07002",
               "COUNT field incorrect: parameter " + std::to_string(number) + " is not bound");
      return SQL_ERROR;
    }
    const ParamBinding& b = param_bindings[number];
    XSQLVAR& var = in.var(i);
    // Clearing the low bit, Firebird's NULL flag, lets the described type be compared with
    // SQL_BLOB or SQL_BOOLEAN whether or not the marker is nullable; for example, a nullable blob
    // marker of 521 becomes 520.
    const int described = described_params[static_cast<size_t>(i)].sqltype & ~1;
    // SQL_C_DEFAULT is resolved from the SQL type the application passed to SQLBindParameter, not
    // from Firebird's description of the marker.
    SQLSMALLINT c_type = b.c_type == SQL_C_DEFAULT ? default_c_type(b.sql_type) : b.c_type;
    const bool character = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR;
    // With no indicator, character data is read up to a terminating zero and other types use
    // buffer_length. An indicator may instead carry a byte length, SQL_NTS, SQL_NULL_DATA or a
    // data-at-execution code.
    SQLLEN length = b.indicator != nullptr ? *b.indicator : (character ? SQL_NTS : b.buffer_length);
    // Every marker is sent as nullable SQL_TEXT, whatever its described type, so the scale and
    // subtype describe plain text.
    var.sqltype = SQL_TEXT | 1;
    var.sqlsubtype = 0;
    var.sqlscale = 0;
    var.sqlind = &param_nulls[static_cast<size_t>(i)];
    // A NULL indicator and a null value pointer both send NULL. sqldata still points at the slot's
    // empty string, so it is never a null pointer.
    if (length == SQL_NULL_DATA || b.value == nullptr) {
      param_nulls[static_cast<size_t>(i)] = -1;
      var.sqllen = 0;
      var.sqldata = &param_values[static_cast<size_t>(i)][0];
      continue;
    }
    // SQL_LEN_DATA_AT_EXEC(n) yields values at or below SQL_LEN_DATA_AT_EXEC_OFFSET, so this one
    // test catches both forms of data at execution.
    if (length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
      diag.add("HYC00", "Optional feature not implemented: data at execution");
      return SQL_ERROR;
    }
    std::string& text = param_values[static_cast<size_t>(i)];
    if (!parameter_text(c_type, b.value, length, described, &text, diag)) return SQL_ERROR;
    // sqllen is an ISC_SHORT, so a text longer than kMaxTextParameter cannot be described inline.
    // A blob marker leaves its var unfinished here; store_long_parameters completes it.
    if (text.size() > kMaxTextParameter) {
      // A blob marker takes a longer text as a blob, written once the
      // execution's transaction is known (store_long_parameters).
      if (described == SQL_BLOB) continue;
      diag.add("22001", "String data, right truncated: parameter " + std::to_string(number) +
                            " is longer than 32767 bytes");
      return SQL_ERROR;
    }
    // The cast cannot overflow, because the size was just checked against kMaxTextParameter.
    var.sqllen = static_cast<ISC_SHORT>(text.size());
    var.sqldata = &text[0];
  }
  return SQL_SUCCESS;
}

// Must run after bind_parameters, once the transaction tr exists. Each non-NULL text longer than
// kMaxTextParameter becomes a new blob in tr, and its var switches from text to a blob id stored
// in param_blobs. Only blob markers reach here with such a text, because bind_parameters refuses
// the others. On the first failure it returns false with Firebird's diagnostics, and blobs written
// for earlier parameters are kept.
bool Stmt::store_long_parameters(isc_tr_handle* tr) {
  const int n = in.count();
  // param_blobs is sized once before the loop, so the &id stored in each sqldata below stays valid
  // while the vector is not reassigned.
  param_blobs.assign(static_cast<size_t>(n), ISC_QUAD{});
  for (int i = 0; i < n; ++i) {
    const std::string& text = param_values[static_cast<size_t>(i)];
    if (param_nulls[static_cast<size_t>(i)] != 0 || text.size() <= kMaxTextParameter) continue;
    ISC_QUAD& id = param_blobs[static_cast<size_t>(i)];
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    // A failure here is caught by the loop's condition, which then writes no segment, and by the
    // check after the loop.
    isc_create_blob2(status, &dbc->db, tr, &blob, &id, 0, nullptr);
    // Segments of at most 32767 bytes, well within the segment length's
    // 16 bits.
    for (size_t at = 0; !failed(status) && at < text.size(); at += kMaxTextParameter) {
      size_t length = std::min(text.size() - at, kMaxTextParameter);
      isc_put_segment(status, &blob, static_cast<unsigned short>(length), text.data() + at);
    }
    if (failed(status)) {
      diag.add_firebird(status);
      // A separate status array keeps the cancel's own result from overwriting the error already
      // recorded in diag.
      ISC_STATUS_ARRAY cancel_status;
      if (blob != 0) isc_cancel_blob(cancel_status, &blob);
      return false;
    }
    isc_close_blob(status, &blob);
    if (failed(status)) {
      diag.add_firebird(status);
      return false;
    }
    XSQLVAR& var = in.var(i);
    var.sqltype = SQL_BLOB | 1;
    // The subtype is copied from the marker's description, so the blob carries the column's own
    // subtype rather than the text's.
    var.sqlsubtype = described_params[static_cast<size_t>(i)].sqlsubtype;
    var.sqllen = sizeof(ISC_QUAD);
    var.sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
  }
  return true;
}

}  // namespace qodbc

using namespace qodbc;

extern "C" {

// Only records the binding; bind_parameters reads the value at execution, so the application's
// buffers must stay valid until then. The column size and decimal digits arguments are ignored.
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT io_type,
                                   SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN, SQLSMALLINT,
                                   SQLPOINTER value, SQLLEN buffer_length, SQLLEN* indicator) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (number < 1) {
      s.diag.add("07009", "Invalid descriptor index");
      return SQL_ERROR;
    }
    if (io_type != SQL_PARAM_INPUT) {
      s.diag.add("HYC00", "Optional feature not implemented: output parameters");
      return SQL_ERROR;
    }
    // The table grows to hold index number. Rebinding the same number overwrites its earlier
    // entry.
    if (s.param_bindings.size() <= number) s.param_bindings.resize(number + 1u);
    s.param_bindings[number] = {true, c_type, sql_type, value, buffer_length, indicator};
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT handle, SQLSMALLINT* count) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (!s.require_prepared()) return SQL_ERROR;
    if (count != nullptr) *count = static_cast<SQLSMALLINT>(s.in.count());
    return SQL_SUCCESS;
  });
}

// Reports the type Firebird described for the marker, not the text type that bind_parameters
// actually sends. Nullability is always SQL_NULLABLE.
SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT* data_type,
                                   SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (!s.require_prepared()) return SQL_ERROR;
    // number is 1-based, while described_params is indexed from 0.
    if (number < 1 || number > s.in.count()) {
      s.diag.add("07009", "Invalid descriptor index");
      return SQL_ERROR;
    }
    const XSQLVAR& v = s.described_params[number - 1u];
    SqlTypeInfo t = describe_type(v);
    if (data_type != nullptr) *data_type = t.sql_type;
    if (size != nullptr) *size = t.column_size;
    if (digits != nullptr) *digits = t.decimal_digits;
    if (nullable != nullptr) *nullable = SQL_NULLABLE;
    return SQL_SUCCESS;
  });
}

}  // extern "C"
