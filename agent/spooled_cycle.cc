#include "agent/spooled_cycle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "agent/alert_mail.h"
#include "agent/cycle.h"
#include "agent/db/alerts.h"
#include "agent/db/connection.h"
#include "agent/db/gaps.h"
#include "agent/db/health.h"
#include "agent/db/inventory.h"
#include "agent/db/retention.h"
#include "agent/db/spooled_cycles.h"
#include "agent/globals.h"
#include "agent/records.h"
#include "agent/saved_inventory.h"
#include "agent/settings.h"
#include "agent/spool.h"
#include "agent/state_dir.h"

namespace {

constexpr Setting kSpool{"spool", "QUORVANE_SPOOL", "no"};
constexpr Setting kSpoolLimit{"spool_limit_cycles", "QUORVANE_SPOOL_LIMIT_CYCLES", "1440"};

std::string utc(int32_t at) {
  std::time_t t = at;
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// Leaves the connection, so that what follows (note_gap above all) knows
// there is none.
void drop_connection() {
  odbc_disconnect(db_env, db_conn);
  db_env = SQL_NULL_HENV;
  db_conn = SQL_NULL_HDBC;
}

using SteadyClock = std::chrono::steady_clock;

double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The gap records of the outage whose spool is now written back, written
// once; the outage file goes when they are in. `reached` is when this
// worker reached the database, the outage's end unless an earlier worker
// reached it first and left part of the write-back to later ones.
void record_outage_end(const std::string& state, int32_t reached) {
  outage_record outage;
  if (!load_outage(state, &outage)) return;
  const int32_t now = outage.back != 0 ? outage.back : reached;
  const int32_t written = outage.kept - outage.dropped;
  std::vector<gap_record> gaps;
  char detail[256];
  std::snprintf(detail, sizeof detail,
                "Database unreachable from %s to %s: %d %s kept, %d written.",
                utc(outage.since).c_str(), utc(now).c_str(), outage.kept,
                outage.kept == 1 ? "cycle" : "cycles", written);
  gaps.push_back({gap_kind::kDatabaseUnreachable, "", outage.since, now, outage.kept, detail});
  if (outage.dropped > 0) {
    std::snprintf(detail, sizeof detail,
                  "%d %s of %s to %s dropped from the full spool (spool_limit_cycles %ld); their "
                  "readings are lost.",
                  outage.dropped, outage.dropped == 1 ? "cycle" : "cycles",
                  utc(outage.dropped_from).c_str(), utc(outage.dropped_to).c_str(),
                  setting_number(kSpoolLimit));
    gaps.push_back({gap_kind::kSpoolDropped, "", outage.dropped_from, outage.dropped_to,
                    outage.dropped, detail});
  }
  if (write_gaps_once("outage-" + std::to_string(outage.since), outage.since, gaps)) {
    end_outage(state);
  }
}

// How a write-back of the spool ended.
enum class WriteBack {
  kEmptied,   // every spooled cycle is in the database
  kDeferred,  // its time ran out: the cycles left are the next worker's
  kLost,      // the database went away: the cycles left stay spooled
};

// The outage goes on until the spool is written back; when the database
// answered again is kept for its gap record, the first time only.
void note_database_back(const std::string& state, int32_t reached) {
  outage_record outage;
  if (load_outage(state, &outage) && outage.back == 0) {
    outage.back = reached;
    save_outage(state, outage);
  }
}

// Writes the spool back, oldest cycle first, each followed by the alert
// rules at its time, until `stop_at`. A cycle is begun only when the
// longest one so far would still end by then, so that a long backlog never
// eats the time the worker's own cycle needs (a worker ended at its
// deadline would lose that cycle); the first always is, so that every
// worker moves the backlog on.
WriteBack write_back_spool(const Spool& spool, const std::string& state, int32_t reached,
                           SteadyClock::time_point stop_at) {
  spool.remove_unfinished();
  const std::vector<std::string> keys = spool.keys();
  const SteadyClock::time_point began = SteadyClock::now();
  SteadyClock::duration longest{0};
  size_t written = 0;
  for (const std::string& key : keys) {
    const SteadyClock::time_point start = SteadyClock::now();
    if (written > 0 && start + longest > stop_at) {
      std::fprintf(stderr,
                   "Spool: %zu of %zu cycles written back in %.1f s; the %zu left wait for the "
                   "next cycles (a worker writes back for at most half its deadline).\n",
                   written, keys.size(), seconds_between(began, start), keys.size() - written);
      note_database_back(state, reached);
      return WriteBack::kDeferred;
    }
    RecordedCycle cycle;
    if (!spool.load(key, &cycle)) {
      spool.set_aside(key);
      const int32_t now = get_time();
      note_gap({gap_kind::kSpoolDropped, "", now, now, 1,
                "Spooled cycle " + key +
                    " could not be read; its file is kept beside the spool "
                    "as " +
                    key + ".cycle.damaged."});
      continue;
    }
    if (!write_cycle_once(cycle)) return WriteBack::kLost;
    spool.remove(key);
    {
      ReplayClock clock(cycle.ended());
      check_alerts();
    }
    longest = std::max(longest, SteadyClock::now() - start);
    ++written;
  }
  if (written > 0) {
    std::fprintf(stderr, "Spool: %zu %s written back in %.1f s.\n", written,
                 written == 1 ? "cycle" : "cycles", seconds_between(began, SteadyClock::now()));
  }
  record_outage_end(state, reached);
  return WriteBack::kEmptied;
}

// Puts the cycle into the spool; past the bound the oldest cycles go and
// are counted in *outage. False when it could not be kept.
bool add_to_spool(Spool& spool, const std::string& state, const RecordedCycle& cycle,
                  outage_record* outage) {
  long limit = setting_number(kSpoolLimit);
  // The cycle at hand always fits.
  if (limit < 1) limit = 1;
  if (!make_state_directory(state) || !spool.add(cycle, limit, outage)) {
    std::fprintf(stderr, "Spool: cycle %s could not be kept.\n", cycle.key().c_str());
    return false;
  }
  return true;
}

// Marks are kept this long at least: a file removed just before a crash
// may come back with its directory (removals are not synced), and a state
// directory may be put back from a copy; a week of marks is a few
// thousand rows.
constexpr int32_t kMarksKeptSeconds = 7 * 24 * 60 * 60;

// A mark is needed while what it marks may still be written: a cycle in
// the spool, or the gaps of an outage whose file is still there. Whatever
// began before all of those is done with, since only a worker holding the
// cycle lock (this one) adds to the spool.
void prune_marks(const Spool& spool, const std::string& state) {
  int32_t needed_from = 0;
  if (!spool.oldest_start(&needed_from)) return;
  outage_record outage;
  if (load_outage(state, &outage)) needed_from = std::min(needed_from, outage.since);
  const int32_t horizon = get_time() - kMarksKeptSeconds;
  if (horizon > 0) prune_cycle_marks(std::min(needed_from, horizon));
}

}  // namespace

bool spooling_on() { return setting_switch(kSpool); }

void run_spooling_worker_cycle(void (*after_connect)(), SteadyClock::time_point deadline) {
  const SteadyClock::time_point began = SteadyClock::now();
  const std::string state = state_directory();
  const int32_t cycle_start = get_time();
  Spool spool(state);
  bool connected = odbc_connect(&db_env, &db_conn) == 1;
  // Cycles left in the spool for later workers: this one waits behind them.
  bool backlog = false;
  if (!connected) {
    std::fprintf(stderr, "Database unreachable: this cycle is kept in the spool.\n");
    drop_connection();
  } else {
    after_connect();
    write_pending_gaps();
    // The alert rules that follow each written-back cycle need the
    // thresholds: without them every rule's threshold and window is 0, and
    // every client of the cycle would raise every alert.
    odbc_get_config();
    switch (write_back_spool(spool, state, get_time(), began + (deadline - began) / 2)) {
      case WriteBack::kEmptied: break;
      case WriteBack::kDeferred: backlog = true; break;
      case WriteBack::kLost:
        std::fprintf(stderr,
                     "Database lost while the spool was written: this cycle is spooled.\n");
        drop_connection();
        connected = false;
        break;
    }
  }
  if (connected) {
    odbc_get_APs();
  } else if (!load_inventory(state)) {
    std::fprintf(stderr, "No saved inventory in %s: nothing to poll without the database.\n",
                 state.c_str());
  }

  RecordedCycle cycle(cycle_key(cycle_start), cycle_start);
  record_cycle_writes(&cycle);
  poll_all_aps();
  record_cycle_writes(nullptr);

  // The cycle is in the spool before it is written: a worker stopped while
  // it writes leaves the file, which the next worker writes back (once: its
  // mark tells whether the write took effect).
  outage_record outage;
  const bool in_outage = load_outage(state, &outage);
  if (!in_outage) outage.since = cycle.started();
  const int32_t dropped = outage.dropped;
  const bool kept = add_to_spool(spool, state, cycle, &outage);
  // Behind a backlog the cycle takes its turn in the spool, where the next
  // worker writes it after the earlier ones. One the spool could not take
  // is written at once all the same: out of order beats lost.
  const bool waits = connected && backlog && kept;
  if (connected && (waits || write_cycle_once(cycle))) {
    if (kept && !waits) spool.remove(cycle.key());
    if (outage.dropped != dropped) save_outage(state, outage);
    prune_marks(spool, state);
    save_inventory(state);
    free_ap_list();
    // A waiting cycle's rules run when it is written, at its own time.
    if (!waits) check_alerts();
    std::optional<int32_t> unmailed = mail_new_alerts(cycle_start);
    prune_signals();
    odbc_set_status();
    odbc_set_health({waits ? std::nullopt : std::optional<int32_t>(get_time()),
                     static_cast<int32_t>(spool.keys().size()), unmailed});
    odbc_disconnect(db_env, db_conn);
    return;
  }
  free_ap_list();
  if (connected) {
    std::fprintf(stderr, "Database lost before the cycle was committed: it is spooled.\n");
    drop_connection();
  }
  ++outage.kept;
  // Away again before the write-back of the last outage ended: one outage.
  outage.back = 0;
  if (!kept) {
    // Not kept anywhere: lost as a dropped cycle is, and counted with them.
    if (outage.dropped == 0) outage.dropped_from = cycle.started();
    outage.dropped_to = cycle.started();
    ++outage.dropped;
  }
  save_outage(state, outage);
}
