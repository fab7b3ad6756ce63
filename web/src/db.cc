#include "web/src/db.h"

#include <cstdlib>

namespace qweb {

namespace {

// The result's rows, or DbError with the failed step and its diagnostics.
OdbcResult checked(OdbcResult result) {
  if (!result.ok) throw DbError(result.what(), result.state());
  return result;
}

}  // namespace

Db::Db(const std::string& connection_string) : connection_(connection_string) {
  if (!connection_.connected()) {
    throw DbUnavailable(odbc_diagnostics_text(connection_.connect_diagnostics()));
  }
}

Db::~Db() = default;

std::vector<Row> Db::query(const std::string& sql, const std::vector<Param>& params) {
  return checked(connection_.run(sql, params)).rows;
}

long Db::exec(const std::string& sql, const std::vector<Param>& params) {
  return checked(connection_.run(sql, params)).changed;
}

void Db::begin(Isolation isolation) { checked(connection_.begin(isolation)); }

void Db::commit() { checked(connection_.commit()); }

void Db::rollback() { checked(connection_.rollback()); }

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
