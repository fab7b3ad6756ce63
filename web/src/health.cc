/*
 * Reads the agent's health into an AgentHealth: load_agent_health queries agenthealth, gaps and,
 * when needed, accesspoints; health_state and health_line then work from that struct alone,
 * without the database.
 */
#include "web/src/health.h"

#include "web/src/queries.h"
#include "web/src/text.h"

namespace qweb {

namespace {

// Truncates to the largest unit that stays under its cutoff: 119 s gives "119 s ago", 7199 s "119
// min ago", 7200 s "2 h ago", 172800 s "2 days ago"; a negative span reads as zero.
std::string ago(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 120) return std::to_string(seconds) + " s ago";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min ago";
  if (seconds < 172800) return std::to_string(seconds / 3600) + " h ago";
  return std::to_string(seconds / 86400) + " days ago";
}

// Only exactly one takes the singular, so 0 gives "0 cycles".
std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

AgentHealth load_agent_health(Db& db, const ApNames& names) {
  AgentHealth health;
  // Seeds every cycle-costing kind with zero so each appears even when the gaps table has no row
  // of it.
  for (const char* kind : kCycleGapKinds) health.cycles_failed[kind] = 0;
  std::vector<Row> rows;
  try {
    rows = db.query("SELECT lastcompletecycle, spooldepth, unmailedalerts FROM agenthealth");
  } catch (const DbError&) {
    // A database the upgrade has not reached yet: no facts, not an error page.
    return health;
  }
  health.known = true;
  // Only the first health row is read; with none, the defaults stand while `known` stays true.
  if (!rows.empty()) {
    health.last_complete_cycle = as_opt_int(rows[0][0]);
    health.spool_depth = as_int(rows[0][1]);
    health.unmailed_alerts = as_opt_int(rows[0][2]);
  }
  for (const Row& row : db.query("SELECT kind, SUM(cyclecount), COUNT(*) FROM gaps GROUP BY kind")) {
    const std::string kind = as_text(row[0]);
    // Mail failures count records, since a mail gap's cyclecount is not a number of cycles; other
    // kinds, including ones not in kCycleGapKinds, sum their cycles.
    if (kind == "mail_not_sent") {
      health.mail_failures = as_int(row[2]);
    } else {
      health.cycles_failed[kind] = as_int(row[1]);
    }
  }
  std::vector<Row> newest = db.query(
      "SELECT FIRST 1 totimestamp, kind, detail, apmacaddress FROM gaps ORDER BY totimestamp DESC");
  if (!newest.empty()) {
    health.last_gap_at = as_opt_int(newest[0][0]);
    health.last_gap_kind = as_text(newest[0][1]);
    health.last_gap_detail = display_text(as_text(newest[0][2]));
    health.last_gap_ap = display_text(as_text(newest[0][3]));
    if (health.last_gap_ap.empty() && !names.empty()) {
      // The agent's texts name an access point it could not poll by its
      // address, "10.0.0.3: ..." (it learns the MAC from the answer).
      for (const Row& ap : db.query("SELECT apmacaddress, apipaddress FROM accesspoints")) {
        const std::string address = as_text(ap[1]);
        if (!address.empty() && health.last_gap_detail.rfind(address + ": ", 0) == 0) {
          health.last_gap_ap = as_text(ap[0]);
        }
      }
    }
    auto named = names.find(health.last_gap_ap);
    if (named != names.end()) health.last_gap_ap_name = named->second.name;
  }
  return health;
}

std::string health_state(const AgentHealth& health, int64_t now) {
  if (!health.known) return "unknown";
  if (!health.last_complete_cycle) return "never";
  // Exactly kRecentSeconds old still counts as "ok".
  return now - *health.last_complete_cycle <= kRecentSeconds ? "ok" : "late";
}

std::string health_line(const AgentHealth& health, int64_t now) {
  if (!health.known) return "Agent health unknown: the database has no health tables (run upgrade-db).";
  std::string line = health.last_complete_cycle
                         ? "Last complete cycle " + ago(now - *health.last_complete_cycle) + "."
                         : "No complete cycle recorded yet.";
  if (health.spool_depth > 0) {
    line += " " + plural(health.spool_depth, "cycle", "cycles") + " waiting in the agent's spool.";
  }
  // Absent while mail is off, so zero and absent both print nothing.
  if (health.unmailed_alerts && *health.unmailed_alerts > 0) {
    line += " " + plural(*health.unmailed_alerts, "alert", "alerts") + " not mailed.";
  }
  if (health.last_gap_at) {
    line += " Latest gap (" + ago(now - *health.last_gap_at) + "): " + health.last_gap_detail;
    // The agent's texts name an access point by its address or MAC; people
    // know it by its name.
    if (!health.last_gap_ap_name.empty()) {
      line += " [access point " + health.last_gap_ap_name + ", " + health.last_gap_ap + "]";
    }
  } else {
    line += " No gaps recorded.";
  }
  return line;
}

}  // namespace qweb
