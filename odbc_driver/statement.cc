// Statement execution: prepare, execute, fetch, cursors and the transactions
// executions run in, and the entry points that drive them.
#include <cassert>

#include "odbc_driver/driver.h"
#include "odbc_driver/fb_info.h"

namespace qodbc {

namespace {

// The statement's isc_info_sql_stmt_* type; false with diagnostics when
// Firebird refuses to tell or its answer does not read.
bool statement_type_of(isc_stmt_handle* handle, int* type, Diag& diag) {
  ISC_STATUS_ARRAY status;
  // A single-item request; parse_statement_type gets the whole buffer with its size, so it can
  // report a truncated or malformed answer itself.
  char item = isc_info_sql_stmt_type;
  char buf[16];
  if (isc_dsql_sql_info(status, handle, 1, &item, sizeof buf, buf) != 0) {
    diag.add_firebird(status);
    return false;
  }
  if (!parse_statement_type(buf, sizeof buf, type)) {
    diag.add("HY000", "Firebird's answer about the statement's type is truncated or malformed");
    return false;
  }
  return true;
}

// Rows inserted, updated or deleted by the last execution; -1 when Firebird
// does not tell.
SQLLEN affected_rows(isc_stmt_handle* handle) {
  ISC_STATUS_ARRAY status;
  char item = isc_info_sql_records;
  char buf[64];
  // Stays -1 when parse_affected_rows finds no count, so each way of not knowing yields the same
  // -1 that SQLRowCount reports.
  SQLLEN count = -1;
  if (isc_dsql_sql_info(status, handle, 1, &item, sizeof buf, buf) != 0) return -1;
  return parse_affected_rows(buf, sizeof buf, &count) ? count : -1;
}

// Only these two types open a cursor in execute(); every other type runs to completion there.
bool is_query(int type) {
  return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

// Used only inside set_state's assert, so builds without assertions never call it. For example,
// kOnRow to kRows is allowed because a failed fetch drops the current row, and kPrepared to
// kPrepared is not, which is why prepare first goes back to kUnprepared.
[[maybe_unused]] bool allowed(StmtState from, StmtState to) {
  using S = StmtState;
  switch (to) {
    case S::kUnprepared: return true;
    case S::kPrepared: return from != S::kPrepared;
    case S::kRows: return from == S::kPrepared || from == S::kOnRow;
    case S::kOnRow: return from == S::kRows || from == S::kOnRow;
    case S::kOutputRow: return from == S::kPrepared;
    case S::kOnOutputRow: return from == S::kOutputRow;
    case S::kEnd: return from == S::kRows || from == S::kOnRow || from == S::kOnOutputRow;
  }
  return false;
}

}  // namespace

void Stmt::set_state(StmtState next) {
  assert(allowed(state_, next));
  // An execution's own transaction lives exactly as long as Firebird's cursor.
  assert(own_tx == 0 || next == StmtState::kRows || next == StmtState::kOnRow);
  state_ = next;
}

bool Stmt::require_prepared() {
  if (prepared()) return true;
  diag.add("HY010", "Function sequence error: no prepared statement");
  return false;
}

SQLRETURN Stmt::prepare(const std::string& sql) {
  // A cursor that cannot be closed aborts the prepare, leaving the old statement prepared with its
  // cursor.
  if (cursor_open() && close_cursor(diag) == SQL_ERROR) return SQL_ERROR;
  // From here on, any failure leaves the statement unprepared.
  if (prepared()) set_state(StmtState::kUnprepared);
  row_count = -1;
  ISC_STATUS_ARRAY status;
  // One Firebird handle is reused across prepares; after a failed allocation it is reset to 0 so
  // the next prepare tries again.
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
  // Room for 16 columns to start with. A 20-column SELECT comes back with sqld 20 and sqln 16, so
  // describe_all resizes to 20 and describes again.
  out.resize(16);
  // Firebird takes a length of 0 as "up to the terminating zero"; texts end
  // at their first zero byte anyway.
  unsigned short length = sql.size() <= 0xffff ? static_cast<unsigned short>(sql.size()) : 0;
  isc_dsql_prepare(status, tr, &handle, length, sql.c_str(), SQL_DIALECT_V6, out.get());
  if (failed(status)) {
    diag.add_firebird(status);
    return SQL_ERROR;
  }
  auto describe_columns = [&](ISC_STATUS* st, XSQLDA* da) {
    isc_dsql_describe(st, &handle, SQL_DIALECT_V6, da);
  };
  if (!describe_all(out, describe_columns, diag)) return SQL_ERROR;
  // describe_all has returned true, so holds_all() holds, as allocate_buffers asserts.
  out.allocate_buffers();
  if (!statement_type_of(&handle, &statement_type, diag)) return SQL_ERROR;
  auto describe_markers = [&](ISC_STATUS* st, XSQLDA* da) {
    isc_dsql_describe_bind(st, &handle, SQL_DIALECT_V6, da);
  };
  // Unlike the columns, the markers are not described by isc_dsql_prepare, so they are described
  // here once with room for 16 and, through describe_all, again with room for all.
  in.resize(16);
  describe_markers(status, in.get());
  if (failed(status)) {
    diag.add_firebird(status);
    return SQL_ERROR;
  }
  if (!describe_all(in, describe_markers, diag)) return SQL_ERROR;
  // Keeps a copy of the markers' XSQLVARs as Firebird described them at prepare time.
  described_params.assign(in.get()->sqlvar, in.get()->sqlvar + in.count());
  blob_cache.clear();
  // One cache slot per column, emptied so that no blob from the previous statement survives.
  blob_cache.resize(static_cast<size_t>(out.count()));
  set_state(StmtState::kPrepared);
  return SQL_SUCCESS;
}

SQLRETURN Stmt::execute() {
  if (!require_prepared()) return SQL_ERROR;
  // Re-executing closes the previous result set first, committing its own transaction in
  // auto-commit mode.
  if (cursor_open() && close_cursor(diag) == SQL_ERROR) return SQL_ERROR;
  row_count = -1;
  rows_fetched = 0;
  // One parameter set per call: 0 until binding succeeds, then 1.
  if (params_processed_ptr != nullptr) *params_processed_ptr = 0;
  if (bind_parameters() == SQL_ERROR) return SQL_ERROR;
  if (params_processed_ptr != nullptr) *params_processed_ptr = 1;
  // These are never sent to Firebird; the driver answers them from its own transaction handling.
  switch (statement_type) {
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback:
    case isc_info_sql_stmt_start_trans: return run_transaction_statement();
    default: break;
  }
  isc_tr_handle* tr = execution_transaction();
  if (tr == nullptr) return SQL_ERROR;
  // Long parameters are stored in the transaction the statement will run in; on failure an
  // auto-commit transaction is rolled back here, since run_on_server is never reached.
  if (!store_long_parameters(tr)) {
    if (own_tx != 0) finish_transaction(false, diag);
    return SQL_ERROR;
  }
  if (!run_on_server(tr)) return SQL_ERROR;
  // For queries, own_tx stays open for as long as the cursor, and is committed at end_of_rows or
  // close_cursor.
  if (is_query(statement_type)) return open_cursor();
  // isc_dsql_execute2 has already put the procedure's outputs in out; take_output_row reads its
  // blobs before finish_execution commits own_tx.
  if (statement_type == isc_info_sql_stmt_exec_procedure && out.count() > 0) {
    take_output_row();
  } else {
    row_count = affected_rows(&handle);
  }
  return finish_execution();
}

// The driver owns the transactions: COMMIT and ROLLBACK end the shared one,
// and mean nothing in auto-commit mode; SET TRANSACTION would start one
// behind the driver's back.
SQLRETURN Stmt::run_transaction_statement() {
  if (statement_type == isc_info_sql_stmt_start_trans) {
    diag.add("HYC00",
             "Optional feature not implemented: SET TRANSACTION; use the connection attributes");
    return SQL_ERROR;
  }
  // In auto-commit mode each execution commits itself, so COMMIT and ROLLBACK succeed without
  // doing anything.
  if (dbc->options.autocommit) return SQL_SUCCESS;
  return dbc->end_transaction(
      statement_type == isc_info_sql_stmt_commit ? SQL_COMMIT : SQL_ROLLBACK, diag);
}

// A transaction of its own in auto-commit mode, else the shared one.
isc_tr_handle* Stmt::execution_transaction() {
  if (!dbc->options.autocommit) return dbc->shared_transaction(diag);
  // Fills own_tx; a nonzero own_tx is how the rest of Stmt tells that the execution has a
  // transaction of its own.
  if (!dbc->start_transaction(&own_tx, diag, false)) return nullptr;
  return &own_tx;
}

// Runs the statement; a procedure's outputs land in out. On failure its own
// transaction is rolled back.
bool Stmt::run_on_server(isc_tr_handle* tr) {
  // With no markers a null descriptor is passed instead of an empty one.
  XSQLDA* in_da = in.count() > 0 ? in.get() : nullptr;
  ISC_STATUS_ARRAY status;
  // A procedure with outputs returns its single row through the output descriptor; anything else
  // is run without one, and a query's rows are fetched later.
  if (statement_type == isc_info_sql_stmt_exec_procedure && out.count() > 0)
    isc_dsql_execute2(status, tr, &handle, SQL_DIALECT_V6, in_da, out.get());
  else
    isc_dsql_execute(status, tr, &handle, SQL_DIALECT_V6, in_da);
  if (!failed(status)) return true;
  diag.add_firebird(status);
  if (own_tx != 0) finish_transaction(false, diag);
  return false;
}

SQLRETURN Stmt::open_cursor() {
  // The state changes first, so a failure to name the cursor still leaves it open, reported as
  // SQL_SUCCESS_WITH_INFO.
  set_state(StmtState::kRows);
  if (cursor_name.empty()) return SQL_SUCCESS;
  // For positioned UPDATE / DELETE ... WHERE CURRENT OF.
  ISC_STATUS_ARRAY status;
  isc_dsql_set_cursor_name(status, &handle, cursor_name.c_str(), 0);
  if (!failed(status)) return SQL_SUCCESS;
  diag.add_firebird(status);
  return SQL_SUCCESS_WITH_INFO;
}

// The outputs of a procedure are the result set's one row. Its blobs are
// read now, while the transaction that can read them is still open.
void Stmt::take_output_row() {
  // Empties the cache so that column_value reads this row's blobs afresh.
  for (auto& b : blob_cache) b.reset();
  try {
    // The values themselves are discarded; the calls fill blob_cache. decode failures throw
    // Reported, and the own transaction is rolled back before the exception goes on.
    for (int i = 0; i < out.count(); ++i) column_value(i);
  } catch (...) {
    if (own_tx != 0) finish_transaction(false, diag);
    throw;
  }
}

SQLRETURN Stmt::finish_execution() {
  // Committed before the state change, as set_state's assert requires; a failed commit leaves the
  // statement kPrepared.
  if (own_tx != 0 && finish_transaction(true, diag) == SQL_ERROR) return SQL_ERROR;
  if (statement_type == isc_info_sql_stmt_exec_procedure && out.count() > 0) {
    set_state(StmtState::kOutputRow);
    return SQL_SUCCESS;
  }
  // Following ODBC, a searched UPDATE or DELETE that touched no rows returns SQL_NO_DATA; an
  // unknown count (-1) still gives SQL_SUCCESS.
  if ((statement_type == isc_info_sql_stmt_update || statement_type == isc_info_sql_stmt_delete) &&
      row_count == 0)
    return SQL_NO_DATA;
  return SQL_SUCCESS;
}

SQLRETURN Stmt::fetch() {
  if (!cursor_open()) {
    diag.add("24000", "Invalid cursor state: no result set");
    return SQL_ERROR;
  }
  // Each new row restarts SQLGetData's piecewise reading from the first byte.
  getdata_column = 0;
  getdata_offset = 0;
  getdata_done = false;
  if (rows_fetched_ptr != nullptr) *rows_fetched_ptr = 0;
  switch (state()) {
    case StmtState::kOutputRow:
      // Its blobs were read at execution, before its transaction ended.
      set_state(StmtState::kOnOutputRow);
      break;
    // A procedure's result has exactly one row: the second fetch ends it, and later fetches keep
    // returning SQL_NO_DATA.
    case StmtState::kOnOutputRow: set_state(StmtState::kEnd); return SQL_NO_DATA;
    case StmtState::kEnd: return SQL_NO_DATA;
    default: {
      for (auto& b : blob_cache) b.reset();
      // With max_rows 10, the eleventh fetch ends the result set without asking Firebird for
      // another row; 0 means no limit.
      if (max_rows != 0 && rows_fetched >= max_rows) return end_of_rows();
      ISC_STATUS_ARRAY status;
      ISC_STATUS r = isc_dsql_fetch(status, &handle, SQL_DIALECT_V6, out.get());
      // Firebird returns 100 when the cursor has no more rows.
      if (r == 100) return end_of_rows();
      if (failed(status)) {
        diag.add_firebird(status);
        // After a failed fetch there is no current row, so SQLGetData on the old row is refused.
        if (state() == StmtState::kOnRow) set_state(StmtState::kRows);
        return SQL_ERROR;
      }
      set_state(StmtState::kOnRow);
      break;
    }
  }
  // Counts delivered rows, the procedure's row included; max_rows and SQL_ATTR_ROW_NUMBER are read
  // from it.
  ++rows_fetched;
  SQLRETURN rc = SQL_SUCCESS;
  // Lowers rc from SQL_SUCCESS to SQL_SUCCESS_WITH_INFO or SQL_ERROR when a bound column could not
  // be delivered cleanly.
  copy_bound_columns(rc);
  if (rows_fetched_ptr != nullptr) *rows_fetched_ptr = 1;
  if (row_status_ptr != nullptr) {
    row_status_ptr[0] = rc == SQL_SUCCESS ? SQL_ROW_SUCCESS
                        : rc == SQL_ERROR ? SQL_ROW_ERROR
                                          : SQL_ROW_SUCCESS_WITH_INFO;
  }
  return rc;
}

// The last row has been read: give back the server cursor and, in
// auto-commit mode, end the execution's transaction right away.
SQLRETURN Stmt::end_of_rows() {
  // A failure to close the cursor is only recorded. The result is SQL_NO_DATA unless the commit
  // fails.
  ISC_STATUS_ARRAY status;
  isc_dsql_free_statement(status, &handle, DSQL_close);
  if (failed(status)) diag.add_firebird(status);
  SQLRETURN rc = own_tx != 0 ? finish_transaction(true, diag) : SQL_SUCCESS;
  set_state(StmtState::kEnd);
  return rc == SQL_ERROR ? SQL_ERROR : SQL_NO_DATA;
}

SQLRETURN Stmt::close_cursor(Diag& d) {
  SQLRETURN rc = SQL_SUCCESS;
  // Firebird's cursor may already be closed by end_of_rows even though the result set is still
  // open for ODBC, so it is only closed when still open.
  if (server_cursor_open()) {
    ISC_STATUS_ARRAY status;
    isc_dsql_free_statement(status, &handle, DSQL_close);
    if (failed(status)) {
      d.add_firebird(status);
      rc = SQL_ERROR;
    }
  }
  // Cleanup goes on after a failed close: the own transaction is still ended and the state reset,
  // and rc keeps SQL_ERROR.
  if (own_tx != 0 && finish_transaction(true, d) == SQL_ERROR) rc = SQL_ERROR;
  if (cursor_open()) set_state(StmtState::kPrepared);
  for (auto& b : blob_cache) b.reset();
  return rc;
}

// Commit succeeded gives SQL_SUCCESS. A failed commit falls through to a rollback and gives
// SQL_ERROR whatever the rollback does. A requested rollback gives SQL_SUCCESS only if it
// succeeds.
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
  isc_rollback_transaction(status, &own_tx);
  if (failed(status)) d.add_firebird(status);
  // A transaction Firebird could neither commit nor roll back is lost with
  // its attachment; the handle is of no further use.
  own_tx = 0;
  return commit || failed(status) ? SQL_ERROR : SQL_SUCCESS;
}

SQLRETURN Stmt::release(Diag& d) {
  SQLRETURN rc = cursor_open() ? close_cursor(d) : SQL_SUCCESS;
  // Without a connection the handle is not freed on the server but is still forgotten.
  if (handle != 0 && dbc->connected()) {
    ISC_STATUS_ARRAY status;
    isc_dsql_free_statement(status, &handle, DSQL_drop);
    if (failed(status)) {
      d.add_firebird(status);
      rc = SQL_ERROR;
    }
  }
  handle = 0;
  set_state(StmtState::kUnprepared);
  return rc;
}

// The same steps as SQLExecDirect, for queries the driver runs itself.
SQLRETURN Stmt::run_internal_query(const std::string& sql) {
  SQLRETURN rc = prepare(sql);
  if (rc == SQL_ERROR) return rc;
  return execute();
}

// Blobs are read at most once per row and column, so a column read both as a bound column and
// through SQLGetData goes to the server once.
Value Stmt::column_value(int i) {
  Value v;
  auto read_cached_blob = [&](const ISC_QUAD& id) -> std::string {
    auto& cached = blob_cache[static_cast<size_t>(i)];
    if (!cached) cached = std::make_unique<std::string>(read_blob(id));
    return *cached;
  };
  if (!decode(out.var(i), read_cached_blob, &v, diag)) throw Reported{};
  return v;
}

std::string Stmt::read_blob(const ISC_QUAD& id) {
  ISC_STATUS_ARRAY status;
  isc_blob_handle blob = 0;
  ISC_QUAD blob_id = id;
  // current_transaction() is the transaction the row was read in, own or shared, so the blob id is
  // valid in it.
  isc_open_blob2(status, &dbc->db, current_transaction(), &blob, &blob_id, 0, nullptr);
  if (failed(status)) {
    diag.add_firebird(status);
    throw Reported{};
  }
  std::string data;
  char segment[32768];
  for (;;) {
    unsigned short length = 0;
    // Segments longer than the buffer come back in pieces with isc_segment; 0 means a whole
    // segment; anything else ends the loop.
    ISC_STATUS r = isc_get_segment(status, &blob, &length, sizeof segment, segment);
    if (r != 0 && r != isc_segment) break;
    // Firebird's length is checked before the copy like every other.
    if (length > sizeof segment) {
      diag.add("HY000", "Firebird's blob segment is longer than the buffer it was read into");
      ISC_STATUS_ARRAY close_status;
      isc_close_blob(close_status, &blob);
      throw Reported{};
    }
    data.append(segment, length);
  }
  // The loop ends on end of blob or on an error; only isc_segstr_eof counts as success. The blob
  // is closed on both paths before throwing.
  bool eof = status[1] == isc_segstr_eof;
  if (!eof) diag.add_firebird(status);
  ISC_STATUS_ARRAY close_status;
  isc_close_blob(close_status, &blob);
  if (!eof) throw Reported{};
  return data;
}

void Stmt::copy_bound_columns(SQLRETURN& rc) {
  // column_bindings is indexed by ODBC column number, so entry 0 is skipped; bindings past the
  // result's columns are ignored.
  for (size_t col = 1; col < column_bindings.size() && col <= static_cast<size_t>(out.count());
       ++col) {
    ColumnBinding& b = column_bindings[col];
    if (b.target == nullptr && b.indicator == nullptr) continue;
    Value v = column_value(static_cast<int>(col - 1));
    SQLSMALLINT c_type = b.c_type;
    // SQL_C_DEFAULT becomes the default C type of the column's described SQL type.
    if (c_type == SQL_C_DEFAULT)
      c_type = default_c_type(describe_type(out.var(static_cast<int>(col - 1))).sql_type);
    // Fresh offset and done for each column, so bound columns are always written from their first
    // byte, independent of SQLGetData's progress.
    size_t offset = 0;
    bool done = false;
    SQLRETURN r =
        put_value(v, c_type, b.target, b.buffer_length, b.indicator, &offset, &done, diag);
    // The row's result is the worst of its columns: SQL_ERROR over SQL_SUCCESS_WITH_INFO over
    // SQL_SUCCESS.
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
    // Checked here, before in_string reads the text.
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

// The cursor is forward-only, so the fetch offset is never read.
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
    if (!s.cursor_open()) {
      s.diag.add("24000", "Invalid cursor state: no cursor open");
      return SQL_ERROR;
    }
    return s.close_cursor(s.diag);
  });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
  // Dropping goes through SQLFreeHandle before guarded, which would otherwise work on the Stmt
  // being freed.
  if (option == SQL_DROP) return SQLFreeHandle(SQL_HANDLE_STMT, handle);
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    switch (option) {
      // Unlike SQLCloseCursor, SQL_CLOSE without an open cursor is not an error.
      case SQL_CLOSE: return s.cursor_open() ? s.close_cursor(s.diag) : SQL_SUCCESS;
      case SQL_UNBIND: s.column_bindings.clear(); return SQL_SUCCESS;
      case SQL_RESET_PARAMS: s.param_bindings.clear(); return SQL_SUCCESS;
      default: s.diag.add("HY092", "Invalid attribute/option identifier"); return SQL_ERROR;
    }
  });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    // One result per statement: there is never a next one.
    if (s.cursor_open() && s.close_cursor(s.diag) == SQL_ERROR) return SQL_ERROR;
    return SQL_NO_DATA;
  });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT handle, SQLLEN* count) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    // -1 before any execution, after a prepare and for queries; otherwise the count from
    // affected_rows.
    if (count != nullptr) *count = s.row_count;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT handle) { return cancel_statement(handle); }

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT handle, SQLCHAR* name, SQLSMALLINT length) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    // Stored as given; it takes effect at the next open_cursor.
    s.cursor_name = in_string(name, length);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT handle, SQLCHAR* name, SQLSMALLINT buffer_length,
                                   SQLSMALLINT* name_length) {
  return guarded<Stmt>(handle, Kind::kStmt, [&](Stmt& s) -> SQLRETURN {
    // A name is generated from the Stmt's address and kept, so later calls and open_cursor use the
    // same one.
    if (s.cursor_name.empty())
      s.cursor_name = "SQL_CUR" + std::to_string(reinterpret_cast<uintptr_t>(&s));
    // put_string returning false means the name was truncated, reported as SQL_SUCCESS_WITH_INFO.
    return put_string(s.cursor_name, name, buffer_length, name_length, &s.diag)
               ? SQL_SUCCESS
               : SQL_SUCCESS_WITH_INFO;
  });
}

}  // extern "C"
