#include "agent/cycle.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/collector.h"
#include "agent/db/log.h"
#include "agent/db/persistence.h"
#include "agent/records.h"
#include "agent/silent_aps.h"
#include "agent/snmp/client_table.h"
#include "agent/snmp/session.h"
#include "agent/snmp/status.h"

namespace {

// Stores the clients of node_list for the access point, if it has any, and
// empties node_list.
void store_clients(const ap_entry& ap) {
  if (node_count != 0) update_node_db_entry(ap.apmacaddress, node_count);
  free_node_list();
  node_count = 0;
}

// One access point's turn, all of it in this process.
void poll_here(ap_entry* ap) {
  netsnmp_session* session = open_ap_session(ap);
  if (session == nullptr) {
    note_silent_ap(*ap);
    clear_ap_entry(ap);
    return;
  }
  if (!get_ap_status(ap, session)) {
    close_ap_session(session);
    note_silent_ap(*ap);
    clear_ap_entry(ap);
    return;
  }
  update_ap_entries(ap);
  // Whatever the walk and the details collect is stored, even after a failure.
  walk_client_table(session);
  get_client_details(ap, session);
  close_ap_session(session);
  store_clients(*ap);
}

// Writes what a child polled: its log rows, then what the turn stores.
void store_polled_in_background(ap_entry* ap, PollOutcome outcome,
                                const std::vector<std::string>& log_texts) {
  for (const std::string& text : log_texts) write_log_db_entry(text);
  if (outcome != PollOutcome::kCollected) {
    note_silent_ap(*ap);
    clear_ap_entry(ap);
    return;
  }
  update_ap_entries(ap);
  store_clients(*ap);
}

}  // namespace

void poll_all_aps() {
  int n = count_aps();
  if (n == 0) return;
  // Every access point but the first is polled by a child of its own while
  // this process takes the first; their results are stored afterwards, in
  // list order. The cycle then lasts about as long as its slowest access
  // point rather than the sum of all.
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<std::unique_ptr<BackgroundPoll>> background;
  ap_entry* ap = ap_list.get();
  for (int i = 1; i < n && ap->next != nullptr; ++i) {
    background.push_back(std::make_unique<BackgroundPoll>(*ap->next));
    ap = ap->next.get();
  }
  ap = ap_list.get();
  poll_here(ap);
  for (std::unique_ptr<BackgroundPoll>& poll : background) {
    ap = ap->next.get();
    PollOutcome outcome;
    std::vector<std::string> log_texts;
    if (poll->finish(ap, &outcome, &log_texts)) {
      store_polled_in_background(ap, outcome, log_texts);
    } else {
      poll_here(ap);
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
