// The driver's handles: environment, connection and statement, the registry
// that tells live handles from stale or foreign pointers, and the guards that
// every entry point runs through (handle check, lock, diagnostics reset,
// exceptions turned into ODBC errors).
//
// Transactions: in auto-commit mode (the default) every execution gets its
// own read-committed transaction, committed as soon as a statement without a
// result set has run, or when the cursor of a query is exhausted, closed or
// freed. Cursors therefore stay open while other statements of the same
// connection run and commit. In manual-commit mode all statements share one
// connection transaction that SQLEndTran ends (and that closes cursors).
#ifndef QUORVANE_ODBC_DRIVER_DRIVER_H_
#define QUORVANE_ODBC_DRIVER_DRIVER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "odbc_driver/convert.h"
#include "odbc_driver/diag.h"
#include "odbc_driver/firebird.h"
#include "odbc_driver/sqlda.h"

namespace qodbc {

enum class Kind : uint32_t {
  kEnv = 0x51454e56,   // "QENV"
  kDbc = 0x51444243,   // "QDBC"
  kStmt = 0x5153544d,  // "QSTM"
};

struct Handle {
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
  // The mutex every entry point holds while it uses this handle: its own for
  // an environment or a connection, its connection's for a statement.
  virtual std::recursive_mutex& guard() = 0;
  Kind kind;
  Diag diag;
};

struct Dbc;
struct Stmt;

struct Env : Handle {
  Env() : Handle(Kind::kEnv) {}
  std::recursive_mutex mutex;  // guards connections; taken before any connection's mutex
  SQLINTEGER odbc_version = SQL_OV_ODBC3;
  std::set<Dbc*> connections;
  std::recursive_mutex& guard() override { return mutex; }
};

// Settings of a connection that the application may set before or after
// connecting.
struct ConnectionOptions {
  bool autocommit = true;
  bool read_only = false;
  SQLUINTEGER isolation = SQL_TXN_READ_COMMITTED;
  SQLUINTEGER login_timeout = 0;  // seconds, 0: none
};

struct Dbc : Handle {
  explicit Dbc(Env* e) : Handle(Kind::kDbc), env(e) {}
  Env* env;
  std::recursive_mutex mutex;
  isc_db_handle db = 0;
  // A copy of db for SQLCancel, which reads it from another thread while the
  // connection's mutex is held by the call it cancels.
  std::atomic<isc_db_handle> attachment_for_cancel{0};
  ConnectionOptions options;
  isc_tr_handle tx = 0;          // manual-commit mode: the shared transaction
  isc_tr_handle prepare_tx = 0;  // auto-commit mode: where statements are prepared
  std::string database_name;     // DBNAME as given
  std::string user_name;
  std::string server_version;
  std::set<Stmt*> statements;

  bool connected() const { return db != 0; }
  std::recursive_mutex& guard() override { return mutex; }

  // Starts a transaction with this connection's isolation and access mode.
  // Returns false with a diagnostic on diag when Firebird refuses.
  bool start_transaction(isc_tr_handle* tr, Diag& diag, bool read_only_hint);
  // The transaction statements are prepared in: the shared one in
  // manual-commit mode, else a long-lived read-only one.
  isc_tr_handle* preparation_transaction(Diag& diag);
  // The shared transaction, started on first use (manual-commit mode).
  isc_tr_handle* shared_transaction(Diag& diag);
  // Commits or rolls back the shared transaction; closes the cursors that
  // ran in it first.
  SQLRETURN end_transaction(SQLSMALLINT completion, Diag& diag);
  // Commits the auto-commit mode's preparation transaction, if one is open.
  // A failed commit is reported on diag and the transaction rolled back.
  SQLRETURN end_preparation_transaction(Diag& diag);
  // Detaches; frees every statement's server resources first.
  SQLRETURN disconnect(Diag& diag);
};

// What the application bound to one result column (SQLBindCol).
struct ColumnBinding {
  SQLSMALLINT c_type = 0;
  SQLPOINTER target = nullptr;
  SQLLEN buffer_length = 0;
  SQLLEN* indicator = nullptr;
};

// What the application bound to one parameter marker (SQLBindParameter).
struct ParamBinding {
  bool bound = false;
  SQLSMALLINT c_type = 0;
  SQLSMALLINT sql_type = 0;
  SQLPOINTER value = nullptr;
  SQLLEN buffer_length = 0;
  SQLLEN* indicator = nullptr;
};

// Where a statement is in its life. The allowed transitions, which
// Stmt::set_state asserts:
//   kUnprepared -> kPrepared              prepared
//   kPrepared -> kUnprepared              a new preparation failed
//   kPrepared -> kRows                    a query executed: its cursor is open
//   kPrepared -> kOutputRow               a procedure executed with its row of outputs
//   kRows, kOnRow -> kOnRow               a fetch found a row
//   kOnRow -> kRows                       a fetch failed: no current row
//   kRows, kOnRow -> kEnd                 no row left (or the row limit reached)
//   kOutputRow -> kOnOutputRow -> kEnd    the one row fetched, then the end
//   any state with a result set -> kPrepared   the cursor closed
//   any state -> kUnprepared              released
// A cursor is open for ODBC in kRows to kEnd; Firebird's cursor only in
// kRows and kOnRow, and so is an auto-commit execution's own transaction.
enum class StmtState { kUnprepared, kPrepared, kRows, kOnRow, kOutputRow, kOnOutputRow, kEnd };

struct Stmt : Handle {
  explicit Stmt(Dbc* c) : Handle(Kind::kStmt), dbc(c) {}
  Dbc* dbc;
  isc_stmt_handle handle = 0;
  Sqlda out;                              // result columns
  Sqlda in;                               // parameter markers (rewritten to text at each execution)
  std::vector<XSQLVAR> described_params;  // the markers as Firebird described them
  int statement_type = 0;                 // isc_info_sql_stmt_*

  isc_tr_handle own_tx = 0;  // auto-commit mode: this execution's transaction
  SQLLEN row_count = -1;     // rows the last execution changed; -1: not known
  SQLULEN rows_fetched = 0;

  // SQLGetData's position inside the current row: a column, read as one C
  // type (a piece read as another C type starts the value anew).
  int getdata_column = 0;
  SQLSMALLINT getdata_c_type = 0;
  size_t getdata_offset = 0;
  bool getdata_done = false;
  // Blob contents of the current row, read on first use.
  std::vector<std::unique_ptr<std::string>> blob_cache;

  std::vector<ColumnBinding> column_bindings;  // index 0 unused (bookmarks)
  std::vector<ParamBinding> param_bindings;    // index 0 unused
  // Parameter values as Firebird receives them: text it converts itself.
  std::vector<std::string> param_values;
  std::vector<ISC_SHORT> param_nulls;
  // The longest text Firebird takes as a parameter's value.
  static constexpr size_t kMaxTextParameter = 32767;
  // Blobs holding the texts too long to go as text (to blob markers only).
  std::vector<ISC_QUAD> param_blobs;

  // Statement attributes that the driver keeps (the others have one fixed
  // value; see stmt_attr.cc).
  SQLULEN max_rows = 0;
  SQLULEN* rows_fetched_ptr = nullptr;
  SQLUSMALLINT* row_status_ptr = nullptr;
  SQLULEN* params_processed_ptr = nullptr;
  SQLUSMALLINT* param_status_ptr = nullptr;
  SQLULEN noscan = SQL_NOSCAN_OFF;
  std::string cursor_name;

  std::recursive_mutex& guard() override { return dbc->mutex; }

  StmtState state() const { return state_; }
  bool prepared() const { return state_ != StmtState::kUnprepared; }
  bool cursor_open() const { return state_ >= StmtState::kRows; }
  bool row_ready() const {
    return state_ == StmtState::kOnRow || state_ == StmtState::kOnOutputRow;
  }
  bool server_cursor_open() const {
    return state_ == StmtState::kRows || state_ == StmtState::kOnRow;
  }
  // False, with HY010 on diag, when nothing is prepared.
  bool require_prepared();

  // The transaction the current execution runs in.
  isc_tr_handle* current_transaction() { return own_tx != 0 ? &own_tx : &dbc->tx; }

  SQLRETURN prepare(const std::string& sql);
  SQLRETURN execute();
  SQLRETURN fetch();
  // Ends the cursor: Firebird's cursor is closed and, in auto-commit mode,
  // the execution's transaction committed. Errors go to diag.
  SQLRETURN close_cursor(Diag& diag);
  // Releases everything on the server side (before SQLFreeHandle or a
  // disconnect). A cursor's transaction is committed first; SQL_ERROR, with
  // the reasons on diag, when that or the release failed.
  SQLRETURN release(Diag& diag);
  // Executes a driver-built catalog query as this statement's result set.
  SQLRETURN run_internal_query(const std::string& sql);

  // The value of result column i (0-based) in the current row.
  Value column_value(int i);

 private:
  void set_state(StmtState next);
  // Commits (or rolls back) own_tx and forgets it; every failure is reported
  // on diag, and a failed commit is SQL_ERROR.
  SQLRETURN finish_transaction(bool commit, Diag& diag);
  SQLRETURN bind_parameters();
  // Writes each text parameter longer than Firebird's text limit, which
  // bind_parameters left for a blob marker, into a new blob in tr and
  // passes the blob instead. False, with the reason on diag, on failure.
  bool store_long_parameters(isc_tr_handle* tr);
  // The steps of execute().
  SQLRETURN run_transaction_statement();
  isc_tr_handle* execution_transaction();
  bool run_on_server(isc_tr_handle* tr);
  SQLRETURN open_cursor();
  void take_output_row();
  SQLRETURN finish_execution();
  // The end of a query's rows: Firebird's cursor and own_tx end, the state
  // becomes kEnd.
  SQLRETURN end_of_rows();
  void copy_bound_columns(SQLRETURN& rc);
  std::string read_blob(const ISC_QUAD& id);

  StmtState state_ = StmtState::kUnprepared;
};

// Thrown where an error has been put into a handle's diagnostics already and
// the entry point only has to return SQL_ERROR.
struct Reported {};

// Handle registry: a pointer is a handle of this driver only while it is in
// here, so stale or foreign pointers get SQL_INVALID_HANDLE instead of a crash.
void register_handle(Handle* h);
void unregister_handle(Handle* h);
Handle* find_handle(void* p, Kind kind);
// SQLCancel: asks Firebird to cancel what the statement's connection runs.
// Another thread calls it while that connection is busy, so it looks the
// statement up and reads its connection under the registry's lock, which a
// free of the statement also takes.
SQLRETURN cancel_statement(void* p);

// Runs body for a live handle of the given kind with its connection locked
// and its diagnostics cleared; turns exceptions into HY001 / HY000.
template <class H, class Body>
SQLRETURN guarded(void* p, Kind kind, Body body) {
  H* h = static_cast<H*>(find_handle(p, kind));
  if (h == nullptr) return SQL_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(h->guard());
  h->diag.clear();
  SQLRETURN rc;
  try {
    rc = body(*h);
  } catch (const Reported&) {
    rc = SQL_ERROR;
  } catch (const std::bad_alloc&) {
    h->diag.add("HY001", "Memory allocation error");
    rc = SQL_ERROR;
  } catch (const std::exception& e) {
    h->diag.add("HY000", e.what());
    rc = SQL_ERROR;
  }
  h->diag.last_return = rc;
  return rc;
}

}  // namespace qodbc

#endif  // QUORVANE_ODBC_DRIVER_DRIVER_H_
