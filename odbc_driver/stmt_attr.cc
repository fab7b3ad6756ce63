// Statement attributes: the few that change this driver's behaviour, and the
// values of those it fixes (forward-only, read-only cursors, one row and one
// parameter set per call).
#include "odbc_driver/driver.h"

using namespace qodbc;

namespace {

// Accepts only the fixed value; anything else is noted as changed (01S02).
SQLRETURN fixed(Stmt& s, SQLULEN given, SQLULEN only) {
  // The stored value is not changed: the attribute keeps its fixed value, which SQLGetStmtAttr
  // then reports.
  if (given == only) return SQL_SUCCESS;
  s.diag.add("01S02", "Option value changed");
  return SQL_SUCCESS_WITH_INFO;
}

// Unlike fixed, a different value is refused with an error; the fixed value itself is accepted.
SQLRETURN unsupported(Stmt& s, SQLULEN given, SQLULEN only, const char* what) {
  if (given == only) return SQL_SUCCESS;
  s.diag.add("HYC00", std::string("Optional feature not implemented: ") + what);
  return SQL_ERROR;
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    // Integer attributes arrive in the pointer argument itself; pointer attributes are cast back
    // below.
    SQLULEN v = reinterpret_cast<SQLULEN>(value);
    switch (attribute) {
      // Stored as given; fetch treats 0 as no limit.
      case SQL_ATTR_MAX_ROWS: s.max_rows = v; return SQL_SUCCESS;
      case SQL_ATTR_QUERY_TIMEOUT: return fixed(s, v, 0);  // Firebird 3 has no statement time-out
      case SQL_ATTR_MAX_LENGTH: return fixed(s, v, 0);
      // Stored and reported back, nothing else in the code shown here reads it.
      case SQL_ATTR_NOSCAN: s.noscan = v; return SQL_SUCCESS;
      // Both row set attributes are fixed at 1 because fetch delivers one row per call.
      case SQL_ATTR_ROW_ARRAY_SIZE:
      case SQL_ROWSET_SIZE: return fixed(s, v, 1);
      case SQL_ATTR_PARAMSET_SIZE: return fixed(s, v, 1);
      // Only the pointer is kept; fetch writes through it on every call, so it must remain valid
      // while the statement fetches.
      case SQL_ATTR_ROWS_FETCHED_PTR:
        s.rows_fetched_ptr = static_cast<SQLULEN*>(value);
        return SQL_SUCCESS;
      case SQL_ATTR_ROW_STATUS_PTR:
        s.row_status_ptr = static_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
      case SQL_ATTR_PARAMS_PROCESSED_PTR:
        s.params_processed_ptr = static_cast<SQLULEN*>(value);
        return SQL_SUCCESS;
      case SQL_ATTR_PARAM_STATUS_PTR:
        s.param_status_ptr = static_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
      case SQL_ATTR_ROW_BIND_TYPE: return unsupported(s, v, SQL_BIND_BY_COLUMN, "row-wise binding");
      case SQL_ATTR_PARAM_BIND_TYPE:
        return unsupported(s, v, SQL_PARAM_BIND_BY_COLUMN, "row-wise binding");
      case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      // Any non-null offset pointer is refused; null, the default, is accepted.
      case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return unsupported(s, v, 0, "binding offsets");
      case SQL_ATTR_CURSOR_TYPE: return fixed(s, v, SQL_CURSOR_FORWARD_ONLY);
      case SQL_ATTR_CONCURRENCY: return fixed(s, v, SQL_CONCUR_READ_ONLY);
      case SQL_ATTR_CURSOR_SCROLLABLE:
        return unsupported(s, v, SQL_NONSCROLLABLE, "scrollable cursors");
      case SQL_ATTR_CURSOR_SENSITIVITY:
        return unsupported(s, v, SQL_UNSPECIFIED, "cursor sensitivity");
      case SQL_ATTR_RETRIEVE_DATA: return unsupported(s, v, SQL_RD_ON, "SQL_RD_OFF");
      case SQL_ATTR_USE_BOOKMARKS: return unsupported(s, v, SQL_UB_OFF, "bookmarks");
      case SQL_ATTR_ASYNC_ENABLE:
        return unsupported(s, v, SQL_ASYNC_ENABLE_OFF, "asynchronous execution");
      case SQL_ATTR_SIMULATE_CURSOR:
        return unsupported(s, v, SQL_SC_NON_UNIQUE, "simulated cursors");
      case SQL_ATTR_KEYSET_SIZE: return fixed(s, v, 0);
      case SQL_ATTR_ENABLE_AUTO_IPD: return unsupported(s, v, SQL_FALSE, "automatic IPD");
      case SQL_ATTR_METADATA_ID: return unsupported(s, v, SQL_FALSE, "SQL_ATTR_METADATA_ID");
      // Attributes not listed, descriptor handles included, are refused here.
      default: s.diag.add("HY092", "Invalid attribute/option identifier"); return SQL_ERROR;
    }
  });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER, SQLINTEGER* string_length) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    // Integer attributes are written as SQLULEN, and string_length is set to its size whenever a
    // pointer for it is given.
    auto put = [&](SQLULEN v) -> SQLRETURN {
      if (value != nullptr) *static_cast<SQLULEN*>(value) = v;
      if (string_length != nullptr) *string_length = sizeof(SQLULEN);
      return SQL_SUCCESS;
    };
    auto put_pointer = [&](void* p) -> SQLRETURN {
      if (value != nullptr) *static_cast<void**>(value) = p;
      if (string_length != nullptr) *string_length = sizeof(void*);
      return SQL_SUCCESS;
    };
    switch (attribute) {
      case SQL_ATTR_MAX_ROWS: return put(s.max_rows);
      case SQL_ATTR_QUERY_TIMEOUT: return put(0);
      case SQL_ATTR_MAX_LENGTH: return put(0);
      case SQL_ATTR_NOSCAN: return put(s.noscan);
      case SQL_ATTR_ROW_ARRAY_SIZE:
      case SQL_ROWSET_SIZE:
      case SQL_ATTR_PARAMSET_SIZE: return put(1);
      case SQL_ATTR_ROWS_FETCHED_PTR: return put_pointer(s.rows_fetched_ptr);
      case SQL_ATTR_ROW_STATUS_PTR: return put_pointer(s.row_status_ptr);
      case SQL_ATTR_PARAMS_PROCESSED_PTR: return put_pointer(s.params_processed_ptr);
      case SQL_ATTR_PARAM_STATUS_PTR: return put_pointer(s.param_status_ptr);
      case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      // Offsets cannot be set, so these are always null.
      case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return put_pointer(nullptr);
      case SQL_ATTR_ROW_BIND_TYPE: return put(SQL_BIND_BY_COLUMN);
      case SQL_ATTR_PARAM_BIND_TYPE: return put(SQL_PARAM_BIND_BY_COLUMN);
      case SQL_ATTR_CURSOR_TYPE: return put(SQL_CURSOR_FORWARD_ONLY);
      case SQL_ATTR_CONCURRENCY: return put(SQL_CONCUR_READ_ONLY);
      case SQL_ATTR_CURSOR_SCROLLABLE: return put(SQL_NONSCROLLABLE);
      case SQL_ATTR_CURSOR_SENSITIVITY: return put(SQL_UNSPECIFIED);
      case SQL_ATTR_RETRIEVE_DATA: return put(SQL_RD_ON);
      case SQL_ATTR_USE_BOOKMARKS: return put(SQL_UB_OFF);
      case SQL_ATTR_ASYNC_ENABLE: return put(SQL_ASYNC_ENABLE_OFF);
      case SQL_ATTR_SIMULATE_CURSOR: return put(SQL_SC_NON_UNIQUE);
      case SQL_ATTR_KEYSET_SIZE: return put(0);
      case SQL_ATTR_ENABLE_AUTO_IPD: return put(SQL_FALSE);
      case SQL_ATTR_METADATA_ID: return put(SQL_FALSE);
      // After the third fetch this is 3; with no current row it is 0.
      case SQL_ATTR_ROW_NUMBER: return put(s.row_ready() ? s.rows_fetched : 0);
      default:
        // Descriptor handles among them: the driver manager provides those.
        s.diag.add("HY092", "Invalid attribute/option identifier");
        return SQL_ERROR;
    }
  });
}

}  // extern "C"
