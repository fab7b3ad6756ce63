// How the agent is doing, from what it records in the database: the health
// row (agenthealth) and the gap records (gaps). The overview's health line
// and /metrics read the same facts.
#ifndef QUORVANE_WEB_HEALTH_H_
#define QUORVANE_WEB_HEALTH_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "web/src/db.h"
#include "web/src/queries.h"

namespace qweb {

// Kinds of gap that cost cycles, in the order /metrics lists them.
inline constexpr const char* kCycleGapKinds[] = {"database_unreachable", "spool_dropped",
                                                 "worker_ended", "poller_killed"};

struct AgentHealth {
  bool known = false;  // false: a database without the health tables
  std::optional<int64_t> last_complete_cycle;
  int64_t spool_depth = 0;
  std::optional<int64_t> unmailed_alerts;  // none while alert mail is off
  std::map<std::string, int64_t> cycles_failed;  // by gap kind, every kind present
  int64_t mail_failures = 0;
  // The newest gap record, for the line.
  std::optional<int64_t> last_gap_at;
  std::string last_gap_kind;
  std::string last_gap_detail;
  // The access point concerned (by the gap's MAC, or by the address its
  // text begins with); empty for none.
  std::string last_gap_ap;
  std::string last_gap_ap_name;  // its name, when it has one
};

// `names` gives the access point of the newest gap its name in the line.
AgentHealth load_agent_health(Db& db, const ApNames& names = {});

// "ok" (a complete cycle within the last three periods), "late" (none since),
// "never" (none yet), or "unknown" (no health tables).
std::string health_state(const AgentHealth& health, int64_t now);

// One sentence for a person: when the last complete cycle ended, what the
// spool holds, what mail has not delivered, and the newest gap.
std::string health_line(const AgentHealth& health, int64_t now);

}  // namespace qweb

#endif  // QUORVANE_WEB_HEALTH_H_
