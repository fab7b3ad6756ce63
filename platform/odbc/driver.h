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
#ifndef QUORVANE_PLATFORM_ODBC_DRIVER_H_
#define QUORVANE_PLATFORM_ODBC_DRIVER_H_

#include "platform/odbc/firebird.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/odbc/convert.h"
#include "platform/odbc/diag.h"

namespace qodbc {

enum class Kind : uint32_t {
  kEnv = 0x51454e56,   // "QENV"
  kDbc = 0x51444243,   // "QDBC"
  kStmt = 0x5153544d,  // "QSTM"
};

struct Handle {
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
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
  ConnectionOptions options;
  isc_tr_handle tx = 0;          // manual-commit mode: the shared transaction
  isc_tr_handle prepare_tx = 0;  // auto-commit mode: where statements are prepared
  std::string database_name;     // DBNAME as given
  std::string user_name;
  std::string server_version;
  std::set<Stmt*> statements;

  bool connected() const { return db != 0; }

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

// An XSQLDA together with the memory its variables point at.
class Sqlda {
 public:
  Sqlda() { resize(1); }
  XSQLDA* get() { return reinterpret_cast<XSQLDA*>(storage_.data()); }
  const XSQLDA* get() const { return reinterpret_cast<const XSQLDA*>(storage_.data()); }
  int count() const { return get()->sqld; }
  XSQLVAR& var(int i) { return get()->sqlvar[i]; }
  const XSQLVAR& var(int i) const { return get()->sqlvar[i]; }
  // Makes room for n variables (contents are lost).
  void resize(int n);
  // Points every variable at a buffer of its described type and length.
  void allocate_buffers();

 private:
  std::vector<char> storage_;
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::vector<ISC_SHORT> indicators_;
};

struct Stmt : Handle {
  explicit Stmt(Dbc* c) : Handle(Kind::kStmt), dbc(c) {}
  Dbc* dbc;
  isc_stmt_handle handle = 0;
  Sqlda out;   // result columns
  Sqlda in;    // parameter markers (rewritten to text at each execution)
  std::vector<XSQLVAR> described_params;  // the markers as Firebird described them
  int statement_type = 0;  // isc_info_sql_stmt_*
  bool prepared = false;

  // Cursor state. A query's cursor is open (for ODBC) from its execution
  // until SQLCloseCursor / SQLFreeStmt(SQL_CLOSE) / a new execution; Firebird's
  // cursor and the statement's own transaction may end earlier, when the
  // last row has been fetched.
  bool cursor_open = false;
  bool server_cursor_open = false;
  bool exhausted = false;
  bool row_ready = false;
  bool single_row = false;       // EXECUTE PROCEDURE: the one row of outputs
  bool single_row_taken = false;
  isc_tr_handle own_tx = 0;       // auto-commit mode: this execution's transaction
  SQLLEN row_count = -1;
  SQLULEN rows_fetched = 0;

  // SQLGetData's position inside the current row.
  int getdata_column = 0;
  size_t getdata_offset = 0;
  bool getdata_done = false;
  // Blob contents of the current row, read on first use.
  std::vector<std::unique_ptr<std::string>> blob_cache;

  std::vector<ColumnBinding> column_bindings;  // index 0 unused (bookmarks)
  std::vector<ParamBinding> param_bindings;    // index 0 unused
  // Parameter values as Firebird receives them: text it converts itself.
  std::vector<std::string> param_values;
  std::vector<ISC_SHORT> param_nulls;

  // Statement attributes that the driver keeps.
  SQLULEN max_rows = 0;
  SQLULEN query_timeout = 0;
  SQLULEN max_length = 0;
  SQLULEN row_array_size = 1;
  SQLULEN* rows_fetched_ptr = nullptr;
  SQLUSMALLINT* row_status_ptr = nullptr;
  SQLULEN param_array_size = 1;
  SQLULEN* params_processed_ptr = nullptr;
  SQLUSMALLINT* param_status_ptr = nullptr;
  SQLULEN bind_type = SQL_BIND_BY_COLUMN;
  SQLULEN noscan = SQL_NOSCAN_OFF;
  std::string cursor_name;

  // The transaction the current execution runs in.
  isc_tr_handle* current_transaction() { return own_tx != 0 ? &own_tx : &dbc->tx; }

  SQLRETURN prepare(const std::string& sql);
  SQLRETURN execute();
  SQLRETURN fetch();
  // Ends the cursor: Firebird's cursor is closed and, in auto-commit mode,
  // the execution's transaction committed. Errors go to diag.
  SQLRETURN close_cursor(Diag& diag);
  // Releases everything on the server side (before SQLFreeHandle or a
  // disconnect).
  void release(Diag& diag);
  // Executes a driver-built catalog query as this statement's result set.
  SQLRETURN run_internal_query(const std::string& sql);

  // The value of result column i (0-based) in the current row.
  Value column_value(int i);

 private:
  SQLRETURN finish_transaction(bool commit, Diag& diag);
  SQLRETURN bind_parameters();
  void copy_bound_columns(SQLRETURN& rc);
  std::string read_blob(const ISC_QUAD& id);
};

// Thrown where an error has been put into a handle's diagnostics already and
// the entry point only has to return SQL_ERROR.
struct Reported {};

// Handle registry: a pointer is a handle of this driver only while it is in
// here, so stale or foreign pointers get SQL_INVALID_HANDLE instead of a crash.
void register_handle(Handle* h);
void unregister_handle(Handle* h);
Handle* find_handle(void* p, Kind kind);

// Runs body for a live handle of the given kind with its connection locked
// and its diagnostics cleared; turns exceptions into HY001 / HY000.
template <class H, class Body>
SQLRETURN guarded(void* p, Kind kind, Body body) {
  H* h = static_cast<H*>(find_handle(p, kind));
  if (h == nullptr) return SQL_INVALID_HANDLE;
  std::unique_lock<std::recursive_mutex> lock;
  if constexpr (std::is_same_v<H, Stmt>) {
    lock = std::unique_lock<std::recursive_mutex>(h->dbc->mutex);
  } else {
    lock = std::unique_lock<std::recursive_mutex>(h->mutex);
  }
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

#endif  // QUORVANE_PLATFORM_ODBC_DRIVER_H_
