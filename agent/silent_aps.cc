/*
 * Raises a silent access point's timeouts counter in the database, but only while
 * count_ap_timeouts reads on.
 */
#include "agent/silent_aps.h"

#include "agent/db/inventory.h"
#include "agent/settings.h"

namespace {

constexpr Setting kCountApTimeouts{"count_ap_timeouts", "QUORVANE_COUNT_AP_TIMEOUTS", "no"};

}  // namespace

void note_silent_ap(const ap_entry& ap) {
  if (setting_switch(kCountApTimeouts)) odbc_set_ap_timeout(ap.apipaddress.c_str());
}
