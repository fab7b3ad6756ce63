#include "agent/cycle.h"

#include "agent/db/persistence.h"
#include "agent/records.h"
#include "agent/silent_aps.h"
#include "agent/snmp/client_table.h"
#include "agent/snmp/session.h"
#include "agent/snmp/status.h"

void poll_all_aps() {
  int n = count_aps();
  ap_entry* ap = ap_list.get();
  for (int i = 0; i < n && ap != nullptr; ++i, ap = ap->next.get()) {
    netsnmp_session* session = open_ap_session(ap);
    if (session == nullptr) {
      note_silent_ap(*ap);
      clear_ap_entry(ap);
      continue;
    }
    if (!get_ap_status(ap, session)) {
      close_ap_session(session);
      note_silent_ap(*ap);
      clear_ap_entry(ap);
      continue;
    }
    update_ap_entries(ap);
    // Whatever the walk and the details collect is stored, even after a failure.
    walk_client_table(session);
    get_client_details(ap, session);
    close_ap_session(session);
    if (node_count != 0) update_node_db_entry(ap->apmacaddress, node_count);
    free_node_list();
    node_count = 0;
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
