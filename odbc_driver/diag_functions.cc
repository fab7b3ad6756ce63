// SQLGetDiagRec and SQLGetDiagField.
#include <cstring>

#include "odbc_driver/driver.h"

using qodbc::Diag;
using qodbc::find_handle;
using qodbc::Handle;
using qodbc::Kind;

namespace {

// The diagnostic functions read a handle's records under the lock that the
// call writing them holds, but leave the records as they are.
Handle* diag_handle(SQLSMALLINT type, SQLHANDLE h) {
  // Only environment, connection and statement handles are looked up here; any other type makes
  // the caller return SQL_INVALID_HANDLE.
  switch (type) {
    case SQL_HANDLE_ENV: return find_handle(h, Kind::kEnv);
    case SQL_HANDLE_DBC: return find_handle(h, Kind::kDbc);
    case SQL_HANDLE_STMT: return find_handle(h, Kind::kStmt);
    default: return nullptr;
  }
}

// The class origin: ISO 9075 for the standard's classes, ODBC 3.0 otherwise.
const char* class_origin(const std::string& state) {
  // These prefixes are compared against the start of the given state, so a two-character state can
  // match only HY or IM.
  static const char* const odbc_classes[] = {"01S", "07S", "08S", "21S", "25S", "42S", "HY", "IM"};
  for (const char* c : odbc_classes)
    if (state.compare(0, strlen(c), c) == 0) return "ODBC 3.0";
  return "ISO 9075";
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT rec_number,
                                SQLCHAR* sqlstate, SQLINTEGER* native_error, SQLCHAR* message_text,
                                SQLSMALLINT buffer_length, SQLSMALLINT* text_length) {
  Handle* h = diag_handle(handle_type, handle);
  if (h == nullptr) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(h->guard());
  // Record numbers start at 1; a zero or negative number, or a negative buffer length, is an error
  // rather than SQL_NO_DATA.
  if (rec_number < 1 || buffer_length < 0) return SQL_ERROR;
  const auto& records = h->diag.records();
  if (static_cast<size_t>(rec_number) > records.size()) return SQL_NO_DATA;
  const qodbc::DiagRecord& r = records[rec_number - 1];
  if (sqlstate != nullptr) {
    // Copies exactly five characters, relying on every record's sqlstate having five, then
    // terminates the buffer.
    memcpy(sqlstate, r.sqlstate.c_str(), 5);
    sqlstate[5] = '\0';
  }
  if (native_error != nullptr) *native_error = r.native;
  // A null diag keeps a cut message from adding a 01004 record to the records being read; the cut
  // shows only as SQL_SUCCESS_WITH_INFO.
  bool whole = qodbc::put_string(r.message, message_text, buffer_length, text_length, nullptr);
  return whole ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT rec_number,
                                  SQLSMALLINT diag_identifier, SQLPOINTER diag_info,
                                  SQLSMALLINT buffer_length, SQLSMALLINT* string_length) {
  Handle* h = diag_handle(handle_type, handle);
  if (h == nullptr) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(h->guard());
  const Diag& d = h->diag;
  // Shared by every text field: the text is cut to buffer_length, its full length goes to
  // string_length, and a cut gives SQL_SUCCESS_WITH_INFO.
  auto text = [&](const std::string& s) -> SQLRETURN {
    bool whole = qodbc::put_string(s, static_cast<SQLCHAR*>(diag_info), buffer_length,
                                   string_length, nullptr);
    return whole ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  };
  // Header fields.
  switch (diag_identifier) {
    // Header fields ignore rec_number, so they answer even when there are no records.
    case SQL_DIAG_NUMBER:
      if (diag_info)
        *static_cast<SQLINTEGER*>(diag_info) = static_cast<SQLINTEGER>(d.records().size());
      return SQL_SUCCESS;
    case SQL_DIAG_RETURNCODE:
      // The return code of the last call, kept apart from the records.
      if (diag_info) *static_cast<SQLRETURN*>(diag_info) = d.last_return;
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
      if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
      // The cast holds because handle_type was checked as SQL_HANDLE_STMT and diag_handle looked
      // the handle up as a statement.
      if (diag_info) *static_cast<SQLLEN*>(diag_info) = static_cast<qodbc::Stmt*>(h)->row_count;
      return SQL_SUCCESS;
    case SQL_DIAG_CURSOR_ROW_COUNT:
      // A forward-only cursor does not know its rows before their end.
      if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
      if (diag_info) *static_cast<SQLLEN*>(diag_info) = 0;
      return SQL_SUCCESS;
    // No statement kind is reported: the name is empty and the code is SQL_DIAG_UNKNOWN_STATEMENT.
    case SQL_DIAG_DYNAMIC_FUNCTION:
      if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
      return text("");
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
      if (diag_info) *static_cast<SQLINTEGER*>(diag_info) = SQL_DIAG_UNKNOWN_STATEMENT;
      return SQL_SUCCESS;
    default: break;
  }
  // Record fields.
  if (rec_number < 1) return SQL_ERROR;
  // A number past the last record gives SQL_NO_DATA, as in SQLGetDiagRec.
  if (static_cast<size_t>(rec_number) > d.records().size()) return SQL_NO_DATA;
  const qodbc::DiagRecord& r = d.records()[rec_number - 1];
  switch (diag_identifier) {
    case SQL_DIAG_SQLSTATE: return text(r.sqlstate);
    case SQL_DIAG_NATIVE:
      if (diag_info) *static_cast<SQLINTEGER*>(diag_info) = r.native;
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT: return text(r.message);
    // Only the two-character class is passed, so 01004 gives ISO 9075 and HY000 gives ODBC 3.0.
    case SQL_DIAG_CLASS_ORIGIN: return text(class_origin(r.sqlstate.substr(0, 2)));
    // The whole state is tested here, so a subclass such as 42S02 gives ODBC 3.0 while 42000 gives
    // ISO 9075.
    case SQL_DIAG_SUBCLASS_ORIGIN: return text(class_origin(r.sqlstate));
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME: return text("");
    case SQL_DIAG_COLUMN_NUMBER:
      if (diag_info) *static_cast<SQLINTEGER*>(diag_info) = SQL_COLUMN_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_NUMBER:
      if (diag_info) *static_cast<SQLLEN*>(diag_info) = SQL_ROW_NUMBER_UNKNOWN;
      return SQL_SUCCESS;
    // Any other identifier is an error.
    default: return SQL_ERROR;
  }
}

}  // extern "C"
