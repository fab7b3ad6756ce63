#include "web/src/db.h"

#include <cstdlib>

namespace qweb {

namespace {

// SQLSTATE class 08: the connection is gone (the attachment was ended, the
// server or the network went away, the database was shut down).
bool lost_connection(const OdbcResult& result) {
  for (const OdbcDiagnostic& record : result.diagnostics) {
    if (record.state.rfind("08", 0) == 0) return true;
  }
  return false;
}

}  // namespace

Db::Db(const std::string& connection_string)
    : connection_(std::make_unique<OdbcConnection>(connection_string)) {
  if (!connection_->connected()) {
    throw DbUnavailable(odbc_diagnostics_text(connection_->connect_diagnostics()));
  }
}

Db::Db(DbPool& pool) : pool_(&pool) {
  DbPool::Lease lease = pool.take();
  connection_ = std::move(lease.connection);
  reused_ = lease.reused;
}

Db::~Db() {
  if (!pool_) return;  // the connection closes with connection_
  // A replacement that failed to connect left nothing to hand back.
  if (!connection_) return;
  // An exception left the request's transaction open: undone here, and the
  // connection kept only when that worked (a failed rollback leaves the
  // driver out of auto-commit mode).
  if (connection_->in_transaction() && !connection_->rollback().ok) broken_ = true;
  pool_->give_back(std::move(connection_), !broken_);
}

OdbcResult Db::checked(OdbcResult result) {
  if (result.ok) return result;
  if (lost_connection(result)) {
    broken_ = true;
    throw DbUnavailable(result.what());
  }
  throw DbError(result.what(), result.state());
}

OdbcResult Db::run(const std::string& sql, const std::vector<Param>& params) {
  OdbcResult result = connection_->run(sql, params);
  if (!result.ok && reused_ && lost_connection(result)) {
    // The connection died while it waited in the pool, and nothing of this
    // request ran on it: the statement runs on a new connection instead.
    const bool in_transaction = connection_->in_transaction();
    connection_ = pool_->replace(std::move(connection_));
    reused_ = false;
    if (in_transaction) checked(connection_->begin(isolation_));
    result = connection_->run(sql, params);
  }
  reused_ = false;
  return checked(std::move(result));
}

std::vector<Row> Db::query(const std::string& sql, const std::vector<Param>& params) {
  return run(sql, params).rows;
}

long Db::exec(const std::string& sql, const std::vector<Param>& params) { return run(sql, params).changed; }

void Db::begin(Isolation isolation) {
  isolation_ = isolation;
  OdbcResult began = connection_->begin(isolation);
  if (!began.ok && reused_ && lost_connection(began)) {
    // Beginning ends what the driver kept open on the connection, which
    // finds a connection that died in the pool: nothing ran on it yet, so
    // the request goes on with a new one.
    connection_ = pool_->replace(std::move(connection_));
    reused_ = false;
    began = connection_->begin(isolation);
  }
  // Half begun, the connection may be left in another isolation or mode.
  if (!began.ok) broken_ = true;
  checked(std::move(began));
}

void Db::commit() { checked(connection_->commit()); }

void Db::rollback() {
  OdbcResult undone = connection_->rollback();
  if (!undone.ok) broken_ = true;
  checked(std::move(undone));
}

int64_t as_int(const Cell& cell, int64_t if_null) {
  if (!cell) return if_null;
  return std::strtoll(cell->c_str(), nullptr, 10);
}

std::optional<int64_t> as_opt_int(const Cell& cell) {
  if (!cell) return std::nullopt;
  return std::strtoll(cell->c_str(), nullptr, 10);
}

double as_double(const Cell& cell) { return cell ? std::strtod(cell->c_str(), nullptr) : 0.0; }

std::string as_text(const Cell& cell) { return cell.value_or(""); }

}  // namespace qweb
