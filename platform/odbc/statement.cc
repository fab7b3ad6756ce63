// Statement execution: prepare, execute, fetch, cursors and the transactions
// executions run in, and the entry points that drive them.
#include <cstring>

#include "platform/odbc/driver.h"

namespace qodbc {

namespace {

// In a Firebird status vector, an error shows as 1 followed by a nonzero code; 1 followed by 0
// means success.
bool failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// The reply is the item byte, a 2-byte little-endian length, and then the value; for example, a
// length of 4 means four bytes are read from buf + 3. Returns 0 when the call fails or when the
// reply starts with another item.
int statement_type_of(isc_stmt_handle* handle, ISC_STATUS* status) {
  char item = isc_info_sql_stmt_type;
  char buf[16];
  if (isc_dsql_sql_info(status, handle, 1, &item, sizeof buf, buf) != 0) return 0;
  if (buf[0] != isc_info_sql_stmt_type) return 0;
  short len = static_cast<short>(isc_vax_integer(buf + 1, 2));
  return static_cast<int>(isc_vax_integer(buf + 3, len));
}

// Rows inserted, updated or deleted by the last execution.
SQLLEN affected_rows(isc_stmt_handle* handle, ISC_STATUS* status) {
  // The reply holds the item, a 2-byte total length (skipped by starting at buf + 3), then
  // sub-items of code, 2-byte length and value up to isc_info_end. Only the insert, update and
  // delete counts are summed, and -1 means the info call failed.
  char item = isc_info_sql_records;
  char buf[64];
  if (isc_dsql_sql_info(status, handle, 1, &item, sizeof buf, buf) != 0) return -1;
  if (buf[0] != isc_info_sql_records) return -1;
  const char* p = buf + 3;
  const char* end = buf + sizeof buf;
  SQLLEN total = 0;
  while (p < end && *p != isc_info_end) {
    char code = *p++;
    short len = static_cast<short>(isc_vax_integer(p, 2));
    p += 2;
    ISC_LONG count = isc_vax_integer(p, len);
    p += len;
    if (code == isc_info_req_insert_count || code == isc_info_req_update_count ||
        code == isc_info_req_delete_count)
      total += count;
  }
  return total;
}

// Only these two types open a cursor; EXECUTE PROCEDURE and everything else are handled separately
// in execute.
bool is_query(int type) { return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd; }

}  // namespace

// Any open cursor is closed first, so its transaction ends before the statement changes. The
// Firebird handle is allocated only when none exists yet, either on first use or after release;
// later prepares reuse it.
SQLRETURN Stmt::prepare(const std::string& sql) {
  if (cursor_open && close_cursor(diag) == SQL_ERROR) return SQL_ERROR;
  // prepared stays false on every error path below, so execute refuses with HY010 until a prepare
  // succeeds.
  prepared = false;
  row_count = -1;
  ISC_STATUS_ARRAY status;
  if (handle == 0) {
    isc_dsql_allocate_statement(status, &dbc->db, &handle);
    if (failed(status)) {
      diag.add_firebird(status);
      handle = 0;
      return SQL_ERROR;
    }
  }
  isc_tr_handle* tr = dbc->preparation_transaction(diag);
  if (tr == nullptr) return SQL_ERROR;
  // Starts with room for 16 columns. If the statement has more, sqld reports the real count; for
  // example, with 20 columns sqld 20 exceeds sqln 16, so out is resized (losing its contents) and
  // described again.
  out.resize(16);
  // Firebird takes a length of 0 as "up to the terminating zero"; texts end
  // at their first zero byte anyway.
  unsigned short length = sql.size() <= 0xffff ? static_cast<unsigned short>(sql.size()) : 0;
  isc_dsql_prepare(status, tr, &handle, length, sql.c_str(), SQL_DIALECT_V6, out.get());
  if (failed(status)) {
    diag.add_firebird(status);
    return SQL_ERROR;
  }
  if (out.get()->sqld > out.get()->sqln) {
    int n = out.get()->sqld;
    out.resize(n);
    isc_dsql_describe(status, &handle, SQL_DIALECT_V6, out.get());
    if (failed(status)) {
      diag.add_firebird(status);
      return SQL_ERROR;
    }
  }
  // Buffers are assigned only after the final describe, because resize throws them away.
  out.allocate_buffers();
  statement_type = statement_type_of(&handle, status);
  if (failed(status)) {
    diag.add_firebird(status);
    return SQL_ERROR;
  }
  // Uses the same two-pass sizing for the markers. The failure check after the block covers
  // whichever describe call ran last.
  in.resize(16);
  isc_dsql_describe_bind(status, &handle, SQL_DIALECT_V6, in.get());
  if (!failed(status) && in.get()->sqld > in.get()->sqln) {
    int n = in.get()->sqld;
    in.resize(n);
    isc_dsql_describe_bind(status, &handle, SQL_DIALECT_V6, in.get());
  }
  if (failed(status)) {
    diag.add_firebird(status);
    return SQL_ERROR;
  }
  // Keeps the described marker types before bind_parameters rewrites in's variables to text.
  described_params.assign(in.get()->sqlvar, in.get()->sqlvar + in.count());
  blob_cache.clear();
  // Gives one cache slot per result column, indexed like out's variables.
  blob_cache.resize(static_cast<size_t>(out.count()));
  prepared = true;
  return SQL_SUCCESS;
}

// Resets the result state and converts parameters, then branches. Queries leave a cursor and, in
// auto-commit mode, their own transaction open. EXECUTE PROCEDURE with outputs becomes a one-row
// result. Other statements record their row count and commit at once in auto-commit mode.
SQLRETURN Stmt::execute() {
  if (!prepared) {
    diag.add("HY010", "Function sequence error: no prepared statement");
    return SQL_ERROR;
  }
  if (cursor_open && close_cursor(diag) == SQL_ERROR) return SQL_ERROR;
  row_count = -1;
  rows_fetched = 0;
  exhausted = false;
  row_ready = false;
  single_row = false;
  single_row_taken = false;
  // The processed count is 0 while parameters fail to convert and 1 once they succeed; exactly one
  // parameter set runs per execution.
  if (params_processed_ptr != nullptr) *params_processed_ptr = 0;
  SQLRETURN rc = bind_parameters();
  if (rc == SQL_ERROR) return rc;
  if (params_processed_ptr != nullptr) *params_processed_ptr = 1;

  const bool autocommit = dbc->options.autocommit;
  switch (statement_type) {
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback:
      // The driver owns the transactions: COMMIT and ROLLBACK end the shared
      // one, and mean nothing in auto-commit mode.
      if (autocommit) return SQL_SUCCESS;
      return dbc->end_transaction(statement_type == isc_info_sql_stmt_commit ? SQL_COMMIT : SQL_ROLLBACK, diag);
    case isc_info_sql_stmt_start_trans:
      diag.add("HYC00", "Optional feature not implemented: SET TRANSACTION; use the connection attributes");
      return SQL_ERROR;
    default:
      break;
  }

  isc_tr_handle* tr;
  if (autocommit) {
    // Each auto-commit execution gets a fresh transaction, which lets a query's cursor outlive
    // commits by other statements.
    if (!dbc->start_transaction(&own_tx, diag, false)) return SQL_ERROR;
    tr = &own_tx;
  } else {
    tr = dbc->shared_transaction(diag);
    if (tr == nullptr) return SQL_ERROR;
  }
  XSQLDA* in_da = in.count() > 0 ? in.get() : nullptr;
  ISC_STATUS_ARRAY status;
  // Procedures with output columns use execute2, which fills out with the output row directly, so
  // no fetch reaches Firebird.
  const bool procedure_row = statement_type == isc_info_sql_stmt_exec_procedure && out.count() > 0;
  if (procedure_row)
    isc_dsql_execute2(status, tr, &handle, SQL_DIALECT_V6, in_da, out.get());
  else
    isc_dsql_execute(status, tr, &handle, SQL_DIALECT_V6, in_da);
  if (failed(status)) {
    diag.add_firebird(status);
    // Rolls back the execution's transaction so no own_tx outlives a failed statement. The
    // rollback reports success, and diag keeps the execution error.
    if (autocommit) finish_transaction(false, diag);
    return SQL_ERROR;
  }
  if (is_query(statement_type)) {
    cursor_open = true;
    server_cursor_open = true;
    // A failed set-name call only downgrades rc to a warning; the cursor stays open.
    if (!cursor_name.empty()) {
      // For positioned UPDATE / DELETE ... WHERE CURRENT OF.
      isc_dsql_set_cursor_name(status, &handle, cursor_name.c_str(), 0);
      if (failed(status)) {
        diag.add_firebird(status);
        rc = SQL_SUCCESS_WITH_INFO;
      }
    }
    // Returns without committing: own_tx stays open until fetch reaches the end or the cursor is
    // closed.
    return rc;
  }
  if (procedure_row) {
    // The outputs are the result set's one row. Blobs are read now, while
    // the transaction that can read them is still open.
    cursor_open = true;
    single_row = true;
    try {
      // Decodes every column only to fill blob_cache for blob columns; the returned values are
      // discarded. read_blob throws Reported on failure.
      for (int i = 0; i < out.count(); ++i) column_value(i);
    } catch (const Reported&) {
      // Undoes the one-row result and rolls back before rethrowing, so guarded returns SQL_ERROR
      // with the blob diagnostics.
      cursor_open = false;
      single_row = false;
      if (autocommit) finish_transaction(false, diag);
      throw;
    }
  } else {
    row_count = affected_rows(&handle, status);
  }
  if (autocommit) {
    // A failed commit returns SQL_ERROR even though the statement ran; finish_transaction has
    // already rolled it back.
    SQLRETURN c = finish_transaction(true, diag);
    if (c == SQL_ERROR) return c;
  }
  // Example: an UPDATE that matches no rows has row_count 0, so SQL_NO_DATA is returned after the
  // commit.
  if ((statement_type == isc_info_sql_stmt_update || statement_type == isc_info_sql_stmt_delete) && row_count == 0)
    return SQL_NO_DATA;
  return rc;
}

// Advances by exactly one row: rows_fetched_ptr and row_status_ptr only ever get one entry,
// whatever row_array_size is.
SQLRETURN Stmt::fetch() {
  if (!cursor_open) {
    diag.add("24000", "Invalid cursor state: no result set");
    return SQL_ERROR;
  }
  // A new row resets SQLGetData's column and offset.
  getdata_column = 0;
  getdata_offset = 0;
  getdata_done = false;
  row_ready = false;
  if (rows_fetched_ptr != nullptr) *rows_fetched_ptr = 0;
  if (single_row) {
    // Its blobs were read at execution, before its transaction ended.
    if (single_row_taken) return SQL_NO_DATA;
    single_row_taken = true;
  } else {
    // Cached blobs belong to the previous row. The single-row case keeps its cache, because those
    // blobs cannot be read again once the execution's transaction is gone.
    for (auto& b : blob_cache) b.reset();
    if (exhausted) return SQL_NO_DATA;
    // max_rows 0 means no limit. Example: with max_rows 10 the 11th call returns SQL_NO_DATA
    // without asking Firebird; the server cursor and own_tx stay open until close_cursor.
    if (max_rows != 0 && rows_fetched >= max_rows) {
      exhausted = true;
      return SQL_NO_DATA;
    }
    ISC_STATUS_ARRAY status;
    ISC_STATUS r = isc_dsql_fetch(status, &handle, SQL_DIALECT_V6, out.get());
    // A return of 100 from isc_dsql_fetch means there are no more rows.
    if (r == 100) {
      // The last row has been read: give back the server cursor and, in
      // auto-commit mode, end the execution's transaction right away.
      exhausted = true;
      server_cursor_open = false;
      isc_dsql_free_statement(status, &handle, DSQL_close);
      // A failed cursor close is recorded, but the result is still SQL_NO_DATA unless the commit
      // also fails.
      if (failed(status)) diag.add_firebird(status);
      if (own_tx != 0 && finish_transaction(true, diag) == SQL_ERROR) return SQL_ERROR;
      return SQL_NO_DATA;
    }
    if (failed(status)) {
      diag.add_firebird(status);
      return SQL_ERROR;
    }
  }
  row_ready = true;
  ++rows_fetched;
  SQLRETURN rc = SQL_SUCCESS;
  // copy_bound_columns can lower rc to a warning or an error, and the row status reports the worst
  // outcome across the bound columns.
  copy_bound_columns(rc);
  if (rows_fetched_ptr != nullptr) *rows_fetched_ptr = 1;
  if (row_status_ptr != nullptr) {
    row_status_ptr[0] = rc == SQL_SUCCESS ? SQL_ROW_SUCCESS
                        : rc == SQL_ERROR ? SQL_ROW_ERROR
                                          : SQL_ROW_SUCCESS_WITH_INFO;
  }
  return rc;
}

// Ends the ODBC cursor in any state. It frees Firebird's cursor only if that is still open,
// commits any own_tx, and then clears the cursor flags even on error, so the statement can run
// again. Errors go to d, so the caller chooses whose diagnostics receive them.
SQLRETURN Stmt::close_cursor(Diag& d) {
  SQLRETURN rc = SQL_SUCCESS;
  ISC_STATUS_ARRAY status;
  if (server_cursor_open) {
    // The flag is cleared before the call, so a failed close is never retried.
    server_cursor_open = false;
    isc_dsql_free_statement(status, &handle, DSQL_close);
    if (failed(status)) {
      d.add_firebird(status);
      rc = SQL_ERROR;
    }
  }
  if (own_tx != 0 && finish_transaction(true, d) == SQL_ERROR) rc = SQL_ERROR;
  cursor_open = false;
  exhausted = false;
  row_ready = false;
  single_row = false;
  for (auto& b : blob_cache) b.reset();
  return rc;
}

// Always leaves own_tx at 0. A failed commit is reported and followed by a rollback, whose own
// errors are discarded. Rollback requests return SQL_SUCCESS.
SQLRETURN Stmt::finish_transaction(bool commit, Diag& d) {
  ISC_STATUS_ARRAY status;
  if (commit) {
    isc_commit_transaction(status, &own_tx);
    if (!failed(status)) {
      own_tx = 0;
      return SQL_SUCCESS;
    }
    d.add_firebird(status);
  }
  ISC_STATUS_ARRAY rollback_status;
  isc_rollback_transaction(rollback_status, &own_tx);
  own_tx = 0;
  return commit ? SQL_ERROR : SQL_SUCCESS;
}

void Stmt::release(Diag& d) {
  if (cursor_open || own_tx != 0) close_cursor(d);
  // When the connection is no longer attached, the drop call is skipped and only the local state
  // is reset.
  if (handle != 0 && dbc->connected()) {
    ISC_STATUS_ARRAY status;
    isc_dsql_free_statement(status, &handle, DSQL_drop);
    if (failed(status)) d.add_firebird(status);
  }
  handle = 0;
  prepared = false;
}

// Catalog functions go through the normal prepare and execute path, replacing any statement this
// handle held, so their rows are fetched like a query's.
SQLRETURN Stmt::run_internal_query(const std::string& sql) {
  SQLRETURN rc = prepare(sql);
  if (rc == SQL_ERROR) return rc;
  return execute();
}

// Blob columns go through blob_cache, so repeated reads of the same column in one row open the
// blob only once; each call returns a copy of the contents.
Value Stmt::column_value(int i) {
  return decode(out.var(i), [&](const ISC_QUAD& id) -> std::string {
    auto& cached = blob_cache[static_cast<size_t>(i)];
    if (!cached) cached = std::make_unique<std::string>(read_blob(id));
    return *cached;
  });
}

// Reads the whole blob into memory in segments of up to 32768 bytes, in current_transaction():
// own_tx in auto-commit mode, otherwise the shared one. Failures are put into diag and thrown as
// Reported.
std::string Stmt::read_blob(const ISC_QUAD& id) {
  ISC_STATUS_ARRAY status;
  isc_blob_handle blob = 0;
  ISC_QUAD blob_id = id;
  isc_open_blob2(status, &dbc->db, current_transaction(), &blob, &blob_id, 0, nullptr);
  if (failed(status)) {
    diag.add_firebird(status);
    throw Reported{};
  }
  std::string data;
  char segment[32768];
  for (;;) {
    unsigned short length = 0;
    ISC_STATUS r = isc_get_segment(status, &blob, &length, sizeof segment, segment);
    // A return of 0 means a whole segment and isc_segment means part of one; both carry data. Any
    // other return ends the loop, and isc_segstr_eof in status[1] is the normal end.
    if (r != 0 && r != isc_segment) break;
    data.append(segment, length);
  }
  bool eof = status[1] == isc_segstr_eof;
  if (!eof) diag.add_firebird(status);
  ISC_STATUS_ARRAY close_status;
  // The blob is closed on both paths before any throw, and the close status is ignored.
  isc_close_blob(close_status, &blob);
  if (!eof) throw Reported{};
  return data;
}

// Bindings are 1-based, and bindings past the result's column count are skipped. Each bound column
// is delivered from offset 0 in one call, so a value cut to fit its buffer is not continued.
void Stmt::copy_bound_columns(SQLRETURN& rc) {
  for (size_t col = 1; col < column_bindings.size() && col <= static_cast<size_t>(out.count()); ++col) {
    ColumnBinding& b = column_bindings[col];
    if (b.target == nullptr && b.indicator == nullptr) continue;
    Value v = column_value(static_cast<int>(col - 1));
    SQLSMALLINT c_type = b.c_type;
    // SQL_C_DEFAULT is resolved from the column's described SQL type.
    if (c_type == SQL_C_DEFAULT) c_type = default_c_type(describe_type(out.var(static_cast<int>(col - 1))).sql_type);
    size_t offset = 0;
    bool done = false;
    SQLRETURN r = put_value(v, c_type, b.target, b.buffer_length, b.indicator, &offset, &done, diag);
    if (r == SQL_ERROR)
      rc = SQL_ERROR;
    else if (r == SQL_SUCCESS_WITH_INFO && rc == SQL_SUCCESS)
      rc = SQL_SUCCESS_WITH_INFO;
  }
}

}  // namespace qodbc

using namespace qodbc;

extern "C" {

SQLRETURN SQL_API SQLPrepare(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (text == nullptr) {
      s.diag.add("HY009", "Invalid use of null pointer");
      return SQL_ERROR;
    }
    return s.prepare(in_string(text, length));
  });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT handle) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN { return s.execute(); });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (text == nullptr) {
      s.diag.add("HY009", "Invalid use of null pointer");
      return SQL_ERROR;
    }
    SQLRETURN rc = s.prepare(in_string(text, length));
    if (rc == SQL_ERROR) return rc;
    return s.execute();
  });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT handle) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN { return s.fetch(); });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT handle, SQLSMALLINT orientation, SQLLEN) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (orientation != SQL_FETCH_NEXT) {
      s.diag.add("HY106", "Fetch type out of range: the cursor is forward-only");
      return SQL_ERROR;
    }
    return s.fetch();
  });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT handle) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    if (!s.cursor_open) {
      s.diag.add("24000", "Invalid cursor state: no cursor open");
      return SQL_ERROR;
    }
    return s.close_cursor(s.diag);
  });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
  // Dropping goes straight to SQLFreeHandle, which does its own handle check, instead of running
  // inside guarded.
  if (option == SQL_DROP) return SQLFreeHandle(SQL_HANDLE_STMT, handle);
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    switch (option) {
      case SQL_CLOSE:
        // Also closes when an own_tx remains without an open cursor. Closing an already closed
        // cursor succeeds here, unlike SQLCloseCursor, which returns 24000.
        return s.cursor_open || s.own_tx != 0 ? s.close_cursor(s.diag) : SQL_SUCCESS;
      case SQL_UNBIND:
        s.column_bindings.clear();
        return SQL_SUCCESS;
      case SQL_RESET_PARAMS:
        s.param_bindings.clear();
        return SQL_SUCCESS;
      default:
        s.diag.add("HY092", "Invalid attribute/option identifier");
        return SQL_ERROR;
    }
  });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    // One result per statement: there is never a next one.
    if (s.cursor_open && s.close_cursor(s.diag) == SQL_ERROR) return SQL_ERROR;
    return SQL_NO_DATA;
  });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT handle, SQLLEN* count) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    // Stays -1 for queries and procedure rows, and whenever the count could not be read.
    if (count != nullptr) *count = s.row_count;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT handle) {
  // Does not go through guarded, so it neither clears diagnostics nor waits for the lock held by
  // the thread that is running the statement.
  Stmt* s = static_cast<Stmt*>(find_handle(handle, Kind::kStmt));
  if (s == nullptr) return SQL_INVALID_HANDLE;
  // An idle connection has nothing to cancel; a busy one (locked by the
  // thread running the statement) gets Firebird's cancel request.
  std::unique_lock<std::recursive_mutex> lock(s->dbc->mutex, std::try_to_lock);
  if (lock.owns_lock()) return SQL_SUCCESS;
  ISC_STATUS_ARRAY status;
  isc_db_handle db = s->dbc->db;
  fb_cancel_operation(status, &db, fb_cancel_raise);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT handle, SQLCHAR* name, SQLSMALLINT length) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    s.cursor_name = in_string(name, length);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT handle, SQLCHAR* name, SQLSMALLINT buffer_length,
                                   SQLSMALLINT* name_length) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    // Generates a name from the statement's address and stores it, so later calls return the same
    // name. A false result from put_string makes the call return a warning.
    if (s.cursor_name.empty()) s.cursor_name = "SQL_CUR" + std::to_string(reinterpret_cast<uintptr_t>(&s));
    return put_string(s.cursor_name, name, buffer_length, name_length, &s.diag) ? SQL_SUCCESS
                                                                              : SQL_SUCCESS_WITH_INFO;
  });
}

}  // extern "C"
