/*
 * Checks whether a table exists by counting its name's rows in Firebird's catalogue rdb$relations;
 * a statement that cannot be allocated, run or fetched counts as no table.
 */
#include "agent/db/catalog.h"

#include <string>

#include "agent/db/sql_text.h"
#include "agent/db/statement.h"

bool has_table(const char* operation, const char* table) {
  Statement statement(operation);
  if (!statement.allocated()) {
    statement.skip_release();
    return false;
  }
  const std::string caption = format("Error looking up table %s (%s).", table, operation);
  if (!statement.execute(format("SELECT COUNT(*) FROM rdb$relations WHERE rdb$relation_name = '%s'",
                                sql_quote(table).c_str()),
                         caption.c_str()) ||
      !statement.fetch()) {
    return false;
  }
  // Starting at zero means a count that get_long leaves unset reads as no table.
  int32_t count = 0;
  statement.get_long(1, &count);
  return count > 0;
}
