// The agent's health row (agenthealth), which the console's overview and
// /metrics read: when the last complete cycle ended, the cycles waiting in
// the spool, the alerts alert mail has yet to deliver.
#ifndef QUORVANE_AGENT_DB_HEALTH_H_
#define QUORVANE_AGENT_DB_HEALTH_H_

#include <cstdint>
#include <optional>

struct agent_health {
  // None for a cycle that waits in the spool behind earlier ones: it is not
  // complete until it is written, and the row keeps the last one that is.
  std::optional<int32_t> lastcompletecycle;
  int32_t spooldepth = 0;
  std::optional<int32_t> unmailedalerts;  // none while mail is off
};

// Rewrites the row; prints the caption "Error writing health to DB
// (odbc_set_health)." on failure.
void odbc_set_health(const agent_health& health);

#endif  // QUORVANE_AGENT_DB_HEALTH_H_
