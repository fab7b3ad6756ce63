/*
 * Rewrites every agenthealth row in one UPDATE, timed as the "health" phase, with the last
 * complete cycle, the spool depth, the mail backlog and the current time.
 */
#include "agent/db/health.h"

#include "agent/db/statement.h"
#include "agent/globals.h"
#include "agent/phase_trace.h"

void odbc_set_health(const agent_health& health) {
  PhaseTimer timer("health");
  const char* caption = "Error writing health to DB (odbc_set_health).";
  Statement statement("odbc_set_health");
  // When the first bound value is NULL, COALESCE keeps the stored cycle.
  statement.prepare(
      "UPDATE agenthealth SET lastcompletecycle = COALESCE(CAST(? AS INTEGER), "
      "lastcompletecycle), spooldepth = ?, "
      "unmailedalerts = CAST(NULLIF(?, -1) AS INTEGER), updatedtimestamp = ?",
      caption);
  statement.set_long(1, health.lastcompletecycle);
  statement.set_long(2, health.spooldepth);
  // None becomes -1, which NULLIF turns into a stored NULL.
  statement.set_long(3, health.unmailedalerts.value_or(-1));
  statement.set_long(4, get_time());
  statement.run(caption);
}
