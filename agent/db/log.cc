/*
 * Routes each log text to one of three places, tried in order: the vector set by divert_log_rows,
 * the cycle being recorded, or an immediate INSERT into logs stamped with the current time.
 */
#include "agent/db/log.h"

#include <string>

#include "agent/db/sql_text.h"
#include "agent/db/statement.h"
#include "agent/globals.h"
#include "agent/spool.h"
#include "core/values.h"

namespace {

std::vector<std::string>* diverted = nullptr;

}  // namespace

// Passing null ends the diversion; later texts go to the cycle or the database again.
void divert_log_rows(std::vector<std::string>* texts) { diverted = texts; }

void write_log_db_entry(std::string_view text) {
  if (diverted != nullptr) {
    // Only the text up to its first zero byte is kept.
    diverted->emplace_back(until_zero(text));
    return;
  }
  if (RecordedCycle* cycle = cycle_recording()) return cycle->log(until_zero(text));
  std::string sql =
      format("INSERT INTO logs VALUES (%d, '%s')", get_time(), sql_quote(text).c_str());
  run_statement("write_log_db_entry", sql, "Error writing log to DB (write_log_db_entry).");
}

void log_to_db(std::initializer_list<std::string_view> pieces) {
  if (pieces.size() == 0) return;
  std::string text;
  for (std::string_view piece : pieces) text += until_zero(piece);
  write_log_db_entry(text);
}
