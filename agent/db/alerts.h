// The alert rules, evaluated once per daemon cycle over the stored signal
// readings and the access points' timeouts counters.
#ifndef QUORVANE_AGENT_DB_ALERTS_H_
#define QUORVANE_AGENT_DB_ALERTS_H_

#include <cstdint>

// Rule numbers, which are also the alertid of the rows they raise.
enum alert_rule : int32_t {
  kWeakSignalConsecutive = 1001,
  kWeakSignalWindow = 1002,
  kLowSnrConsecutive = 1003,
  kLowSnrWindow = 1004,
  kAccessPointSilent = 1005,
};

// An access point whose timeouts counter reaches this raises rule 1005.
inline constexpr int16_t ap_timeout_threshold = 5;

// Runs the five rules in order with the thresholds of agent_config and
// inserts an alerts row for every hit that is not recorded yet, identified by
// (station MAC, access point MAC, alertid). Each rule's query stays open while
// the lookups and inserts of its hits run on the same connection. The new
// alerts of one evaluation are committed together: an insert that fails is
// undone alone and reported, and a failed commit leaves them all to be
// raised again by the next evaluation whose rules still hold.
void check_alerts();

#endif  // QUORVANE_AGENT_DB_ALERTS_H_
