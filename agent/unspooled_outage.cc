#include "agent/unspooled_outage.h"

#include <cstdio>
#include <string>

#include "agent/alert_mail_text.h"
#include "agent/db/gaps.h"
#include "agent/db/spooled_cycles.h"
#include "agent/globals.h"
#include "agent/spool.h"
#include "agent/state_dir.h"

void note_cycle_without_database(int32_t started) {
  const std::string state = state_directory();
  outage_record outage;
  if (!load_outage(state, &outage)) outage.since = started;
  // Nothing is kept without the spool: each such cycle is lost whole, as a
  // cycle dropped from the spool is, and counted with those.
  ++outage.kept;
  if (outage.dropped == 0) outage.dropped_from = started;
  outage.dropped_to = started;
  ++outage.dropped;
  outage.back = 0;
  if (!make_state_directory(state) || !save_outage(state, outage)) {
    std::fprintf(stderr, "The database outage since %s cannot be kept in %s: it will leave no "
                 "gap record.\n", utc_time(outage.since).c_str(), state.c_str());
  }
}

void record_unspooled_outage_end() {
  const std::string state = state_directory();
  outage_record outage;
  if (!load_outage(state, &outage)) return;
  const int32_t back = outage.back != 0 ? outage.back : get_time();
  std::string detail = "Database unreachable from " + utc_time(outage.since) + " to " +
                       utc_time(back) + ": " + std::to_string(outage.dropped) +
                       (outage.dropped == 1 ? " cycle" : " cycles") +
                       " lost, since spooling is off.";
  // Cycles spooled before spooling was turned off wait in the spool for it
  // to be turned on again.
  if (outage.kept > outage.dropped) {
    detail += " " + std::to_string(outage.kept - outage.dropped) +
              " earlier cycles stay in the spool until spooling is on again.";
  }
  const gap_record gap{gap_kind::kDatabaseUnreachable, "", outage.since, back, outage.kept,
                       detail};
  if (write_gaps_once("outage-" + std::to_string(outage.since), outage.since, {gap})) {
    end_outage(state);
  }
}
