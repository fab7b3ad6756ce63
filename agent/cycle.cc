#include "agent/cycle.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/collector.h"
#include "agent/globals.h"
#include "agent/phase_trace.h"
#include "agent/db/gaps.h"
#include "agent/db/inventory.h"
#include "agent/db/log.h"
#include "agent/db/persistence.h"
#include "agent/settings.h"
#include "agent/silent_aps.h"
#include "agent/snmp/client_table.h"
#include "agent/snmp/session.h"
#include "agent/snmp/status.h"

namespace {

constexpr Setting kPollerDeadline{"poller_deadline", "QUORVANE_POLLER_DEADLINE", "45"};

// The poller prepared for this process's next pass, if any.
std::unique_ptr<Poller>& prepared_poller() {
  static std::unique_ptr<Poller> poller;
  return poller;
}

// Its result stored, or the access point polled here when it has none.
void store_from_poller(Poller* poller, ap_entry* ap, int32_t started,
                       Poller::Clock::time_point deadline, long deadline_seconds) {
  PollOutcome outcome = PollOutcome::kNoSession;
  std::vector<std::string> log_texts;
  std::string why;
  switch (poller->finish(ap, deadline, &outcome, &log_texts, &why)) {
    case Poller::Ending::kResult:
      for (const std::string& text : log_texts) write_log_db_entry(text);
      store_access_point(ap, outcome);
      return;
    case Poller::Ending::kDeadline:
      // The cycle must end inside its period: this access point goes
      // without readings this time rather than hold back the others.
    {
      const std::string text = ap->apipaddress + ": no result from its poller within " +
                               std::to_string(deadline_seconds) +
                               " seconds; the poller was stopped and this cycle has no readings "
                               "of it.";
      write_log_db_entry(text);
      note_cycle_gap(gap_kind::kPollerKilled, started, text);
      clear_ap_entry(ap);
      return;
    }
    case Poller::Ending::kNoResult:
      log_to_db({ap->apipaddress, ": the poller ", why, "; polled by the worker instead."});
      store_access_point(ap, poll_access_point(ap));
      return;
  }
}

}  // namespace

PollOutcome poll_access_point(ap_entry* ap) {
  PhaseTimer timer("snmp", ap->apipaddress);
  PhaseTimer opening("snmp-session", ap->apipaddress);
  netsnmp_session* session = open_ap_session(ap);
  opening.end();
  if (session == nullptr) return PollOutcome::kNoSession;
  PhaseTimer status("snmp-status", ap->apipaddress);
  if (!get_ap_status(ap, session)) {
    close_ap_session(session);
    return PollOutcome::kNoStatus;
  }
  status.end();
  // Whatever the walk and the details collect is stored, even after a failure.
  PhaseTimer walk("snmp-walk", ap->apipaddress);
  walk_client_table(ap, session);
  walk.end();
  PhaseTimer details("snmp-details", ap->apipaddress);
  get_client_details(ap, session);
  details.end();
  close_ap_session(session);
  return PollOutcome::kCollected;
}

void store_access_point(ap_entry* ap, PollOutcome outcome) {
  PhaseTimer timer("store", ap->apipaddress);
  if (outcome != PollOutcome::kCollected) {
    note_silent_ap(*ap);
    clear_ap_entry(ap);
  } else {
    update_ap_entries(ap);
    if (ap->maxmessagesize_lowered) odbc_set_ap_message_size(*ap);
    if (node_count != 0) update_node_db_entry(ap->apmacaddress, node_count, get_time());
  }
  free_node_list();
  node_count = 0;
}

void prepare_background_poller() {
  // Output still buffered at the fork would be written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  prepared_poller() = std::make_unique<Poller>();
}

void poll_all_aps() {
  std::unique_ptr<Poller> poller = std::move(prepared_poller());
  int n = count_aps();
  if (n == 0) return;
  const int32_t started = get_time();
  const long deadline_seconds = setting_seconds(kPollerDeadline);
  const auto deadline = Poller::Clock::now() + std::chrono::seconds(deadline_seconds);
  ap_entry* first = ap_list.get();
  ap_entry* second = n > 1 ? first->next.get() : nullptr;
  // A child that cannot take the access point shows why in finish.
  const bool in_background = poller != nullptr && second != nullptr;
  if (in_background) poller->start(*second);
  store_access_point(first, poll_access_point(first));
  ap_entry* ap = first;
  for (int i = 1; i < n && ap->next != nullptr; ++i) {
    ap = ap->next.get();
    if (ap == second && in_background) {
      store_from_poller(poller.get(), ap, started, deadline, deadline_seconds);
    } else {
      store_access_point(ap, poll_access_point(ap));
    }
  }
}

void refresh_all_aps() {
  int n = count_aps();
  ap_entry* ap = ap_list.get();
  for (int i = 0; i < n && ap != nullptr; ++i, ap = ap->next.get()) {
    netsnmp_session* session = open_ap_session(ap);
    if (session == nullptr) return;
    // A record whose status could not be read is stored all the same; its
    // update then matches no row.
    get_ap_status(ap, session);
    update_ap_entries(ap);
    close_ap_session(session);
  }
}
