#include "agent/level_requests.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "agent/db/connection.h"
#include "agent/db/diagnostics.h"
#include "agent/db/inventory.h"
#include "agent/db/log.h"
#include "agent/db/persistence.h"
#include "agent/globals.h"
#include "agent/records.h"
#include "agent/settings.h"
#include "agent/snmp/session.h"
#include "agent/snmp/status.h"
#include "agent/snmp/tx_levels.h"
#include "agent/snmp/tx_power_objects.h"

namespace {

constexpr Setting kLevelCheckInterval{"level_check_interval", "QUORVANE_LEVEL_CHECK_INTERVAL", "2"};
// How long a request may wait for an agent before it is no longer applied.
constexpr int32_t kLongestWait = 15 * 60;

// "4 applied, 1 refused": the results in a fixed order, each with its count.
std::string count_results(const LevelOutcome (&outcomes)[kTxPowerObjectCount]) {
  constexpr LevelResult kOrder[] = {LevelResult::kApplied, LevelResult::kFallback,
                                    LevelResult::kRefused, LevelResult::kNoAnswer,
                                    LevelResult::kFailed, LevelResult::kNotSent};
  std::string text;
  for (LevelResult result : kOrder) {
    int count = static_cast<int>(std::count_if(
        outcomes, outcomes + kTxPowerObjectCount,
        [result](const LevelOutcome& outcome) { return outcome.result == result; }));
    if (count == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + level_result_name(result);
  }
  return text;
}

// Ends the request with the outcome and leaves the same sentence in the
// log, where a person reading about the access point finds it too.
void finish(const level_request& request, const std::string& address, const std::string& outcome) {
  finish_level_request(request.requestid, get_time(), outcome);
  log_to_db({address.empty() ? request.apmacaddress : address, ": levels applied on request ",
             std::to_string(request.requestid), ": ", outcome});
}

// A stop signal ends the child at once, unless it came while the child was
// in the database: an embedded engine shares a lock in memory with every
// engine on the host, and a process that dies holding it leaves every later
// attach waiting for ever. There the signal waits until the child is out.
// The engine may put handlers of its own in place as it attaches, so ours
// go back each time.
void end_on_stop_signal(int signal_number) { _exit(128 + signal_number); }

void take_stop_signals() {
  struct sigaction action = {};
  action.sa_handler = end_on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigemptyset(&stop_);
    sigaddset(&stop_, SIGTERM);
    sigaddset(&stop_, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_, nullptr);
  }
  ~StopSignalsHeld() {
    take_stop_signals();
    sigprocmask(SIG_UNBLOCK, &stop_, nullptr);
  }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t stop_;
};

// Ends the look's connection, if any, and forgets its handles.
void detach() {
  odbc_disconnect(db_env, db_conn);
  db_env = SQL_NULL_HENV;
  db_conn = SQL_NULL_HDBC;
}

// Seconds between two looks, at least one.
unsigned check_interval() {
  long seconds = setting_number(kLevelCheckInterval);
  return static_cast<unsigned>(std::clamp(seconds, 1L, 60L));
}

// Attaches for one look. The first failure of a watch prints the driver's
// diagnostics, as the agent's other database steps do, and what waits
// because of it; later ones, every few seconds until the next cycle, would
// only repeat it.
bool attach_for_look(bool* away_said) {
  if (*away_said) return odbc_connect_quietly(&db_env, &db_conn) == 1;
  if (odbc_connect(&db_env, &db_conn) == 1) return true;
  detach();
  *away_said = true;
  std::fprintf(stderr,
               "Apply-now requests wait: the database cannot be reached between cycles; the "
               "agent keeps looking and says no more until the next cycle.\n");
  return false;
}

// One look: attach, close what expired, apply what waits, detach. False
// once the database is known to hold no requests table, so that the watch
// stops for this pause.
bool look_for_requests(int32_t until, bool* table_seen, bool* away_said) {
  // Applying levels may wait long on a silent access point: a stop signal
  // is taken there, with the connection idle.
  std::optional<StopSignalsHeld> held;
  held.emplace();
  if (!attach_for_look(away_said)) return true;
  bool go_on = true;
  if (!*table_seen) {
    *table_seen = level_requests_kept();
    // A connection lost on the way tells nothing of the table.
    go_on = *table_seen || database_lost();
  }
  if (*table_seen && level_requests_unfinished()) {
    const int32_t now = get_time();
    expire_level_requests(now - kLongestWait, now);
    while (std::optional<level_request> request = claim_level_request(get_time())) {
      held.reset();
      apply_level_request(*request);
      held.emplace();
      if (get_time() >= until) break;
    }
  }
  detach();
  return go_on;
}

}  // namespace

void apply_level_request(const level_request& request) {
  odbc_get_AP(request.apmacaddress);
  ap_entry* ap = ap_list.get();
  if (ap == nullptr) {
    finish(request, "", "not done: the access point is not in the inventory");
    return;
  }
  const std::string address = ap->apipaddress;
  if (ap->monitoronly) {
    finish(request, address, "not done: the access point is monitored only, with no levels to apply");
    free_ap_list();
    return;
  }
  netsnmp_session* session = open_ap_session(ap);
  if (session == nullptr) {
    finish(request, address, "not done: no SNMP session could be opened (see the log)");
    free_ap_list();
    return;
  }
  LevelOutcome outcomes[kTxPowerObjectCount];
  apply_tx_levels(ap, session, outcomes);
  close_ap_session(session);

  // Read back as set mode does, and stored: the overview shows the levels
  // in effect from this moment on.
  std::optional<int16_t> read_back[kTxPowerObjectCount];
  bool read = false;
  session = open_ap_session(ap);
  if (session != nullptr) {
    read = get_ap_status(ap, session) != 0;
    close_ap_session(session);
  }
  if (read) {
    // The status query's MAC is the key of the state update; one that
    // differs from the inventory's updates no row, as in a cycle.
    update_ap_entries(ap);
    for (int i = 0; i < kTxPowerObjectCount; ++i) read_back[i] = ap->*kTxPowerObjects[i]->level;
  }
  store_level_results(request.requestid, outcomes, read_back);
  std::string outcome = count_results(outcomes);
  outcome += read ? "; read back" : "; the levels could not be read back";
  finish(request, address, outcome);
  free_ap_list();
}

void watch_level_requests(int32_t until) {
  const unsigned interval = check_interval();
  bool away_said = false;
  bool table_seen = false;
  take_stop_signals();
  while (get_time() < until) {
    if (!look_for_requests(until, &table_seen, &away_said)) return;
    const int32_t left = until - get_time();
    if (left <= 0) break;
    unsigned pause = std::min<unsigned>(interval, static_cast<unsigned>(left));
    while (pause > 0) pause = sleep(pause);
  }
}
