// The console's database access: a connection per request, taken from the
// console's pool (see db_pool.h) or made for one piece of work, in the
// driver's auto-commit mode, so that no transaction of the console outlives
// the request that needed it and the agent's workers never wait on the
// console. Every value reaches SQL as a bound parameter.
#ifndef QUORVANE_WEB_DB_H_
#define QUORVANE_WEB_DB_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/odbc.h"
#include "web/src/db_pool.h"

namespace qweb {

// The database cannot be reached (connect failed, the connection was lost,
// or no pooled connection freed up in time): the request answers 503.
struct DbUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A statement failed; the message holds the driver's diagnostics (never a
// parameter's value, so no secret travels into a log through it), sqlstate
// the first record's SQLSTATE ("40001": a concurrent transaction changed the
// same row first).
struct DbError : std::runtime_error {
  explicit DbError(const std::string& message, std::string sqlstate = "")
      : std::runtime_error(message), sqlstate(std::move(sqlstate)) {}
  std::string sqlstate;
};

// The console's names for the shared connection's kinds (see core/odbc.h).
using Isolation = OdbcIsolation;
using Param = OdbcParam;
using Cell = OdbcCell;
using Row = OdbcRow;

// The shared ODBC connection with the console's failure policy: every
// failure is thrown, a lost connection as DbUnavailable.
class Db {
 public:
  // Connects with the full ODBC connection string; throws DbUnavailable.
  explicit Db(const std::string& connection_string);
  // Takes a connection from the pool, handed back when this goes (a
  // transaction left open is rolled back first). The first statement on a
  // reused connection that finds it lost (the database restarted, the
  // attachment was ended) runs again once on a new one. Throws
  // DbUnavailable.
  explicit Db(DbPool& pool);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs one statement with its '?' markers bound in order and returns every
  // row (none for a statement without a result set). Throws DbError.
  std::vector<Row> query(const std::string& sql, const std::vector<Param>& params = {});
  // Runs a statement without a result set; returns the rows it changed.
  long exec(const std::string& sql, const std::vector<Param>& params = {});

  // Statements between begin() and commit() take effect together or not at
  // all: leaving without commit() (an exception) or rollback() undoes them.
  // Kept to one request or one step of work, so no transaction outlives it.
  void begin(Isolation isolation = Isolation::kReadCommitted);
  void commit();
  void rollback();

 private:
  // Runs one step; a failure is thrown, and one that lost the connection
  // marks it broken so that it never returns to the pool.
  // A statement that finds a reused connection lost before anything ran on
  // it runs again on a new one (in a new transaction when one was begun).
  OdbcResult checked(OdbcResult result);
  OdbcResult run(const std::string& sql, const std::vector<Param>& params);

  DbPool* pool_ = nullptr;  // null: the connection is this object's alone
  std::unique_ptr<OdbcConnection> connection_;
  bool reused_ = false;  // from the pool, and no statement ran on it yet
  bool broken_ = false;
  Isolation isolation_ = Isolation::kReadCommitted;  // of the transaction begun
};

// Value helpers for fetched cells.
int64_t as_int(const Cell& cell, int64_t if_null = 0);
std::optional<int64_t> as_opt_int(const Cell& cell);
double as_double(const Cell& cell);
std::string as_text(const Cell& cell);

}  // namespace qweb

#endif  // QUORVANE_WEB_DB_H_
