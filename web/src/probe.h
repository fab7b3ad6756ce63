// Asking an access point once for the MAC of its interface 3 (the key the
// agent matches its rows by), over a session opened as the agent opens one.
#ifndef QUORVANE_WEB_PROBE_H_
#define QUORVANE_WEB_PROBE_H_

#include <optional>
#include <string>

#include "core/snmp_session.h"
#include "web/src/power_table.h"

namespace qweb {

struct ProbeResult {
  bool ok = false;
  std::string mac;    // when ok
  std::string error;  // when not: a sentence without any secret
  // When not: "no_session" (no key from the pass phrases, or an address the
  // library cannot use), "no_mac" (an answer without the MAC), or one of
  // snmp_failure_name's causes.
  std::string cause;
  PowerLevels levels;  // when ok: the levels in effect and what they mean
};

// One GET of ifPhysAddress.3 over a session built from the credentials
// (address, version, community or version 3 settings), waiting at most
// `timeout_ms` for the answer, without retries. When a version 3 access
// point with privacy ignores the request, a second request with
// authentication alone tells which pass phrase is wrong. Once it answers,
// another GET reads its transmit-power levels and power tables
// (read_power_levels), whose failure leaves them unknown. Not thread-safe:
// callers serialize.
ProbeResult probe_access_point(const ap_credentials& ap, long timeout_ms);

}  // namespace qweb

#endif  // QUORVANE_WEB_PROBE_H_
