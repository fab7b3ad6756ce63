// A connection to the database through the ODBC driver manager: handles
// owned and released in order, values bound as parameters, every row and
// cell read whole, and the driver's diagnostics handed back to the caller
// (never printed here), who decides where they go.
//
// A connection is used by one thread at a time.
#ifndef QUORVANE_CORE_ODBC_H_
#define QUORVANE_CORE_ODBC_H_

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// One diagnostic record of a handle.
struct OdbcDiagnostic {
  std::string state;  // the five-character SQLSTATE
  long native = 0;    // the database's own error code
  std::string message;
  bool cut = false;   // the message did not fit the buffer and was cut
};
using OdbcDiagnostics = std::vector<OdbcDiagnostic>;

// Every diagnostic record of the handle, in order; each message read into a
// buffer of `message_capacity` bytes, so cut to one byte less.
OdbcDiagnostics odbc_diagnostics(SQLSMALLINT handle_type, SQLHANDLE handle,
                                 size_t message_capacity = 1024);

// The records as one line, "STATE: message; STATE: message".
std::string odbc_diagnostics_text(const OdbcDiagnostics& diagnostics);

// A parameter: SQL NULL, a 32-bit integer or a text (sent as its bytes).
using OdbcParam = std::variant<std::monostate, int32_t, std::string>;
// A fetched value: nullopt for SQL NULL, else the column's text as the
// driver converts it (numbers as decimal text), whole however long.
using OdbcCell = std::optional<std::string>;
using OdbcRow = std::vector<OdbcCell>;

// How a statement (or a transaction step) ended.
struct OdbcResult {
  bool ok = false;
  // When not ok: the step that failed ("allocating a statement", "binding",
  // "executing", ...) and the driver's records of it. They never hold a
  // parameter's value, so no secret travels into a log through them.
  std::string failed_step;
  OdbcDiagnostics diagnostics;
  std::vector<OdbcRow> rows;  // of a statement with a result set
  long changed = 0;           // rows changed by a statement without one

  // "<failed step>: <diagnostics>".
  std::string what() const;
  // The first record's SQLSTATE, or empty ("40001": a concurrent
  // transaction changed the same row first).
  std::string state() const;
};

// How much of other transactions a transaction sees: read committed (each
// statement sees what is committed when it reads) or a snapshot (every
// statement sees the database as it was when the transaction began).
enum class OdbcIsolation { kReadCommitted, kSnapshot };

class OdbcConnection {
 public:
  // Allocates an ODBC 3 environment and a connection and connects with the
  // full connection string, in the driver's auto-commit mode. The copy made
  // for the driver manager is wiped before this returns.
  explicit OdbcConnection(const std::string& connection_string);
  // Rolls back a transaction left open, disconnects, releases the handles.
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  bool connected() const { return connected_; }
  // Why connecting failed; empty when connected.
  const OdbcDiagnostics& connect_diagnostics() const { return connect_diagnostics_; }

  // Runs one statement on a handle of its own and returns every row it
  // gives. Without parameters the text is executed directly; with them it is
  // prepared and the values are bound to its '?' markers in order. A
  // searched UPDATE or DELETE that matches no row is no failure.
  OdbcResult run(const std::string& sql, const std::vector<OdbcParam>& params = {});

  // Statements between begin() and commit() take effect together or not at
  // all; rollback(), or the connection going away, undoes them. After
  // either the connection is back in auto-commit mode, read committed.
  OdbcResult begin(OdbcIsolation isolation = OdbcIsolation::kReadCommitted);
  OdbcResult commit();
  OdbcResult rollback();
  bool in_transaction() const { return in_transaction_; }

 private:
  void end_transaction_mode();

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  bool in_transaction_ = false;
  OdbcDiagnostics connect_diagnostics_;
};

#endif  // QUORVANE_CORE_ODBC_H_
